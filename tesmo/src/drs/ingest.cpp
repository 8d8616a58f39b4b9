#include "tesmo/drs/ingest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "channel.h"
#include "mirror.h"
#include "tesmo/drs/file_outcome.h"
#include "tesmo/drs/latest_versions.h"
#include "tesmo/drs/path.h"
#include "tesmo/drs/walker.h"
#include "tesmo/log.h"
#include "utf8.h"

namespace tesmo::drs {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";
constexpr std::size_t kChannelCapacity = 100;
// The buffers are allocated once with room for a batch, but no more than
// this many slots up front: a huge --batch-size must not reserve memory the
// tree may never fill.
constexpr std::size_t kMaxReservedSlots = 1 << 16;

// One file's search document, serialised once and shared by the files and
// latest buffers until both batches holding it have been sent.
using Document = std::shared_ptr<const std::string>;
using Buffer = std::vector<Document>;

std::vector<log::Field> span_fields(const Dataset& dataset, uint64_t batch_size) {
  return {{"dataset", log::debug_str(dataset.name)},
          {"batch_size", log::debug_value(batch_size)}};
}

// The receiving end of a walk running on its own thread. Dropping it closes
// the channel (a walker blocked on a full channel wakes up, logs "channel
// closed" and stops) and joins the thread, so the walk never outlives it.
class WalkReceiver {
 public:
  WalkReceiver(std::shared_ptr<BoundedChannel<WalkResult>> channel, std::thread thread)
      : channel_(std::move(channel)), thread_(std::move(thread)) {}
  ~WalkReceiver() {
    channel_->close_recv();
    if (thread_.joinable()) thread_.join();
  }
  WalkReceiver(const WalkReceiver&) = delete;
  WalkReceiver& operator=(const WalkReceiver&) = delete;

  std::optional<WalkResult> recv() { return channel_->recv(); }
  /// Ends the stream early: a recv() waiting for the walk returns at once,
  /// and the walking thread stops at its next send.
  void close() { channel_->close_recv(); }

 private:
  std::shared_ptr<BoundedChannel<WalkResult>> channel_;
  std::thread thread_;
};

// Starts `walker` on a thread of its own that feeds a channel of 100 results.
// The walking thread logs inside the same span as the worker.
// A stop request ends the walk before its next directory entry.
std::unique_ptr<WalkReceiver> walkdir_channel(Walker walker, std::string_view span_name,
                                              std::vector<log::Field> fields,
                                              std::stop_token stop) {
  auto channel = std::make_shared<BoundedChannel<WalkResult>>(kChannelCapacity);
  std::thread thread([channel, walker = std::move(walker), span_name, fields = std::move(fields),
                      stop = std::move(stop)]() mutable {
    log::Span span(log::Level::Info, std::string(span_name), std::move(fields));
    try {
      while (!stop.stop_requested()) {
        auto result = walker.next();
        if (!result) break;
        if (!channel->send(std::move(*result))) {
          // A worker that was asked to stop closed the channel on purpose.
          if (!stop.stop_requested()) TESMO_LOG(log::Level::Error, kTarget, "channel closed");
          return;
        }
      }
    } catch (const std::exception& e) {
      // Reported to the worker as a walk error, which fails the dataset
      // instead of ending it as if the walk were complete.
      WalkError error;
      error.kind = WalkError::Kind::Other;
      error.text = e.what();
      channel->send(std::move(error));
    }
    channel->close_send();
  });
  return std::make_unique<WalkReceiver>(std::move(channel), std::move(thread));
}

// Adds a worker's counts to the run's progress in steps of a few hundred
// files, so that the workers of a run do not contend on the shared counters
// for every file. What is left is added when the feed is destroyed.
class ProgressFeed {
 public:
  explicit ProgressFeed(IngestProgress* progress) : progress_(progress) {}
  ~ProgressFeed() { publish(); }
  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

  void seen() {
    if (++seen_ >= kStep) publish();
  }
  void skipped() {
    ++skipped_;
    seen();
  }
  void sent(uint32_t n) {
    if (progress_ != nullptr) progress_->sent.fetch_add(n, std::memory_order_relaxed);
  }
  /// Adds what is not yet added, before the worker waits for a while.
  void publish() {
    if (progress_ != nullptr && seen_ != 0) {
      progress_->files_seen.fetch_add(seen_, std::memory_order_relaxed);
      progress_->skipped.fetch_add(skipped_, std::memory_order_relaxed);
    }
    seen_ = 0;
    skipped_ = 0;
  }


 private:
  static constexpr uint64_t kStep = 256;

  IngestProgress* progress_;
  uint64_t seen_ = 0;
  uint64_t skipped_ = 0;
};

// Sends the buffer as one batch to `collection` and empties it; on failure
// the buffer keeps its documents. An empty buffer sends nothing: on a real
// Solr every update request commits, and every commit opens a new searcher.
tl::expected<uint32_t, IngestError> flush(const solr::Solr& solr, std::string_view collection,
                                          Buffer& buffer) {
  if (buffer.empty()) return 0;
  log::Span span(log::Level::Info, "flush", {{"collection", log::debug_str(collection)}});
  const std::size_t n = buffer.size();
  TESMO_LOG(log::Level::Info, kTarget, "flushing {} documents in buffer to collection {}", n,
            collection);

  std::size_t length = 2 + n;
  for (const Document& doc : buffer) length += doc->size();
  std::string body;
  body.reserve(length);
  body += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) body += ',';
    body += *buffer[i];
  }
  body += ']';

  auto sent = solr.update_json(collection, std::move(body));
  if (!sent) {
    IngestError error;
    error.kind = IngestError::Kind::InsertFail;
    error.solr_error = std::move(sent.error());
    return tl::unexpected(std::move(error));
  }
  buffer.clear();
  return static_cast<uint32_t>(n);
}

// Where the worker's records go. The walk, the checks of every file, the
// latest decision, their log lines and the counts are the worker's alone;
// the destination decides what a record becomes.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Called before every walk result is handled; an error ends the walk, and
  // so does false: the run was asked to stop before work that would
  // otherwise start now.
  virtual tl::expected<bool, IngestError> before_result() = 0;
  // One record in walk order; `decision` is nullopt for a record without a
  // version. An error ends the walk.
  virtual tl::expected<void, IngestError> add(const Metadata& record,
                                              std::optional<VersionDecision> decision) = 0;
  // After a complete walk, with the highest version of every identifier and
  // the paths the walk skipped; false when a stop request cut the end short.
  virtual tl::expected<bool, IngestError> finish(LatestVersions& versions,
                                                 SkippedPaths& skipped) = 0;
  // The number that the report shows as sent.
  virtual uint32_t sent() const = 0;
};

// The search documents of `ingest`: every record to the files core, those
// that are latest so far to the latest core, in batches.
class SolrSink final : public RecordSink {
 public:
  SolrSink(const solr::Solr& solr, Dataset dataset, std::string walked,
           std::string files_collection, std::string latest_collection, uint64_t batch_size,
           MirrorOptions mirror, ProgressFeed& progress, std::stop_token stop)
      : solr_(solr),
        dataset_name_(dataset.name),
        dataset_(std::move(dataset)),
        walked_(std::move(walked)),
        mirror_(mirror),
        files_collection_(std::move(files_collection)),
        latest_collection_(std::move(latest_collection)),
        batch_size_(batch_size),
        progress_(progress),
        stop_(std::move(stop)) {
    const auto reserved =
        static_cast<std::size_t>(std::min<uint64_t>(batch_size, kMaxReservedSlots));
    files_.reserve(reserved);
    latest_.reserve(reserved);
  }

  // A full buffer is sent before the next walk result is handled. Before
  // any batch starts, the sink looks whether the run was asked to stop.
  tl::expected<bool, IngestError> before_result() override {
    if (files_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      progress_.publish();
      auto n = flush(solr_, files_collection_, files_);
      if (!n) return tl::unexpected(std::move(n.error()));
      sent_ += *n;
      progress_.sent(*n);
    }
    if (latest_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      auto n = flush(solr_, latest_collection_, latest_);
      if (!n) return tl::unexpected(std::move(n.error()));
    }
    return true;
  }

  tl::expected<void, IngestError> add(const Metadata& record,
                                      std::optional<VersionDecision> decision) override {
    const Document doc = std::make_shared<const std::string>(solr_document(record, dataset_name_));
    if (decision != VersionDecision::Older) {
      latest_.push_back(doc);
      ++latest_sent_;
    }
    if (decision == VersionDecision::Newer) walk_replaced_ = true;
    files_.push_back(doc);
    return {};
  }

  tl::expected<bool, IngestError> finish(LatestVersions& versions, SkippedPaths& skipped) override {
    if (stop_.stop_requested()) return false;
    if (!files_.empty()) {
      auto n = flush(solr_, files_collection_, files_);
      if (!n) return tl::unexpected(std::move(n.error()));
      sent_ += *n;
      progress_.sent(*n);
    }
    if (!latest_.empty()) {
      if (stop_.stop_requested()) return false;
      auto n = flush(solr_, latest_collection_, latest_);
      if (!n) return tl::unexpected(std::move(n.error()));
    }
    // An interrupted walk did not see the whole tree: nothing is removed.
    if (stop_.stop_requested()) return false;
    // Every batch commits itself; only the removals wait for the end.
    PendingCommits commits;
    auto mirrored = mirror_archive(solr_, dataset_, walked_, files_collection_, latest_collection_,
                                   versions, latest_sent_, walk_replaced_, skipped, mirror_,
                                   commits);
    if (!mirrored) return tl::unexpected(std::move(mirrored.error()));
    if (auto committed = commits.commit_all(solr_); !committed) {
      return tl::unexpected(std::move(committed.error()));
    }
    return true;
  }

  uint32_t sent() const override { return sent_; }

 private:
  const solr::Solr& solr_;
  const std::string dataset_name_;
  const Dataset dataset_;
  const std::string walked_;  // where the walk started
  const MirrorOptions mirror_;
  bool walk_replaced_ = false;  // a Newer decision: lower versions were sent to latest before
  uint64_t latest_sent_ = 0;    // documents sent to latest
  const std::string files_collection_;
  const std::string latest_collection_;
  const uint64_t batch_size_;
  ProgressFeed& progress_;
  const std::stop_token stop_;
  Buffer files_;
  Buffer latest_;
  uint32_t sent_ = 0;
};

IngestError catalog_failure(CatalogError error) {
  IngestError failure;
  failure.kind = IngestError::Kind::CatalogWrite;
  failure.catalog_error = std::move(error);
  return failure;
}

// The catalogue rows of `catalog`: one row per record in one dataset's part.
class CatalogSink final : public RecordSink {
 public:
  CatalogSink(CatalogPart& part, ProgressFeed& progress) : part_(part), progress_(progress) {}

  tl::expected<bool, IngestError> before_result() override { return true; }

  tl::expected<void, IngestError> add(const Metadata& record,
                                      std::optional<VersionDecision> decision) override {
    auto added = part_.add(record, decision);
    if (!added) return tl::unexpected(catalog_failure(std::move(added.error())));
    // Rows count as sent in steps, as the feed adds files seen.
    if (++unreported_ >= kProgressStep) report_sent();
    return {};
  }

  tl::expected<bool, IngestError> finish(LatestVersions& versions, SkippedPaths&) override {
    auto done = part_.finish(versions);
    if (!done) return tl::unexpected(catalog_failure(std::move(done.error())));
    report_sent();
    return true;
  }

  uint32_t sent() const override { return part_.rows(); }

 private:
  static constexpr uint32_t kProgressStep = 256;
  void report_sent() {
    progress_.sent(unreported_);
    unreported_ = 0;
  }

  CatalogPart& part_;
  ProgressFeed& progress_;
  uint32_t unreported_ = 0;
};

// Debug text of a duration, in the largest unit with a decimal fraction: "1.5s", "12.000345ms", "7µs", "0ns".
std::string debug_duration(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0));
  auto with_fraction = [](uint64_t whole, uint64_t fraction, int digits, std::string_view unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
      std::string frac = fmt::format("{:0{}}", fraction, digits);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      text += '.';
      text += frac;
    }
    text += unit;
    return text;
  };
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace

std::string DatasetReport::debug() const {
  return fmt::format("DatasetReport {{ dataset: {}, sent: {}, skipped: {}, time: {} }}",
                     dataset.debug(), sent, skipped, debug_duration(time));
}

std::string IngestError::message() const {
  switch (kind) {
    case Kind::InsertFail: return "error inserting into store";
    case Kind::WalkDirectory: return "error while walking the directory structure: " + source;
    case Kind::AbsolutePath: return "error getting absolute path for data-dir";
    case Kind::InvalidDataDir: return "Given data-dir was not contained in any known dataset";
    case Kind::CatalogWrite: return catalog_error ? catalog_error->message() : std::string();
    case Kind::RemoveSuperseded: return "error removing superseded documents";
    case Kind::Prune: return "error pruning documents";
    case Kind::CommitFail: return "error committing to store";
  }
  return {};
}

std::vector<std::string> IngestError::sources() const {
  switch (kind) {
    case Kind::InsertFail:
    case Kind::RemoveSuperseded:
    case Kind::CommitFail:
    case Kind::Prune:
      if (solr_error) return {solr_error->message()};
      if (!source.empty()) return {source};
      return {};
    case Kind::WalkDirectory:
    case Kind::AbsolutePath: return {source};
    case Kind::InvalidDataDir: return {};
    case Kind::CatalogWrite:
      if (catalog_error) return catalog_error->sources();
      return {};
  }
  return {};
}

namespace {

// One dataset's worker: walks from `data_dir` (or the root), checks every
// file, decides its latest status and hands its record to the sink that
// `make_sink` makes, all inside the span `span_name` with `fields`. Starts
// and joins its walker thread.
tl::expected<DatasetReport, IngestError> walk_dataset(
    Dataset dataset, std::optional<std::string> data_dir, const IngestControl& control,
    const std::function<std::unique_ptr<RecordSink>(ProgressFeed&)>& make_sink,
    std::string_view span_name, std::vector<log::Field> fields) {
  log::Span span(log::Level::Info, std::string(span_name), fields);
  LatestVersions latest_versions;
  SkippedPaths skipped_paths;  // what the walk could not see

  const std::string start = data_dir ? std::move(*data_dir) : dataset.root();
  const std::unique_ptr<WalkReceiver> receiver =
      walkdir_channel(Walker(start), span_name, std::move(fields), control.stop);
  const auto start_instant = std::chrono::steady_clock::now();
  // A stop wakes the worker while it waits for the walk.
  const std::stop_callback wake(control.stop, [&receiver] { receiver->close(); });
  bool interrupted = false;

  uint32_t skipped = 0;
  SkippedByReason skipped_by_reason;
  ProgressFeed progress(control.progress);
  const std::unique_ptr<RecordSink> sink = make_sink(progress);
  auto count_skip = [&](SkipReason reason) {
    ++skipped;
    ++skipped_by_reason[reason];
    progress.skipped();
  };
  while (std::optional<WalkResult> result = receiver->recv()) {
    auto ready = sink->before_result();
    if (!ready) return tl::unexpected(std::move(ready.error()));
    if ((interrupted = !*ready)) break;

    if (const WalkError* error = std::get_if<WalkError>(&*result)) {
      // A start path that cannot be read (a typo in the root, a data
      // directory that does not exist) fails the dataset, whatever the
      // error: skipping it would report an empty success. Below the start,
      // missing and unreadable entries and link loops are skipped.
      const bool at_start = error->kind == WalkError::Kind::Io && error->path == start;
      if (!at_start && error->is_skippable()) {
        TESMO_LOG(log::Level::Warn, kTarget, "found broken file, skipping: {}",
                  utf8::lossy(error->path.value_or("")));
        if (error->path) skipped_paths.add(*error->path);
        count_skip(SkipReason::BrokenFile);
        continue;
      }
      if (!at_start && error->kind == WalkError::Kind::Loop) {
        TESMO_LOG(log::Level::Warn, kTarget, "{}", error->message());
        if (error->path) skipped_paths.add(*error->path);
        count_skip(SkipReason::FileSystemLoop);
        continue;
      }
      IngestError failure;
      failure.kind = IngestError::Kind::WalkDirectory;
      failure.source = error->message();
      return tl::unexpected(std::move(failure));
    }

    const WalkEntry& entry = std::get<WalkEntry>(*result);
    if (!entry.is_file) continue;
    TESMO_LOG(log::Level::Trace, kTarget, "checking path: '{}'", utf8::lossy(entry.path));
    const FileRecord record = file_record(dataset, entry.path);
    if (record.skip) {
      const FileSkip& skip = *record.skip;
      if (skip.cause.empty()) {
        log::emit(log::Level::Warn, kTarget, skip.message);
      } else {
        log::emit(log::Level::Warn, kTarget, skip.message, {{"cause", log::debug_str(skip.cause)}});
      }
      count_skip(skip.reason);
      continue;
    }
    progress.seen();
    const Metadata& metadata = *record.metadata;

    std::optional<VersionDecision> decision;
    if (const std::optional<std::string>& version = metadata.version) {
      const std::string id = metadata.to_unversioned_identifier();
      decision = latest_versions.offer(id, *version);
      switch (*decision) {
        case VersionDecision::New:
          TESMO_LOG(log::Level::Trace, kTarget,
                    "found new unversioned id {}, submitting version {} to latest", id, *version);
          break;
        case VersionDecision::Equal:
        case VersionDecision::Older:
          break;
        case VersionDecision::Newer:
          TESMO_LOG(log::Level::Warn, kTarget,
                    "{} has a higher version than has already been seen for this identifier, "
                    "latest core may not contain the correct files",
                    metadata.path);
          break;
      }
    }
    if (auto added = sink->add(metadata, decision); !added) {
      return tl::unexpected(std::move(added.error()));
    }
  }

  progress.publish();
  // The stream also ends early when a stop closed it.
  interrupted = interrupted || control.stop.stop_requested();
  if (!interrupted) {
    auto done = sink->finish(latest_versions, skipped_paths);
    if (!done) return tl::unexpected(std::move(done.error()));
    interrupted = !*done;
  }
  const auto time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start_instant);
  return DatasetReport{std::move(dataset), sink->sent(), skipped, time, skipped_by_reason,
                       interrupted};
}

}  // namespace

tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, Dataset dataset,
                                                        std::optional<std::string> data_dir,
                                                        std::string files_collection,
                                                        std::string latest_collection,
                                                        uint64_t batch_size,
                                                        const IngestControl& control,
                                                        MirrorOptions mirror) {
  std::vector<log::Field> fields = span_fields(dataset, batch_size);
  std::string walked = data_dir ? *data_dir : dataset.root();
  Dataset own = dataset;
  return walk_dataset(
      std::move(dataset), std::move(data_dir), control,
      [&](ProgressFeed& progress) {
        return std::make_unique<SolrSink>(solr, std::move(own), std::move(walked),
                                          std::move(files_collection), std::move(latest_collection),
                                          batch_size, mirror, progress, control.stop);
      },
      "ingest_dataset", std::move(fields));
}

tl::expected<DatasetReport, IngestError> catalog_dataset(Dataset dataset,
                                                         std::optional<std::string> data_dir,
                                                         CatalogPart& part,
                                                         const IngestControl& control) {
  std::vector<log::Field> fields = {{"dataset", log::debug_str(dataset.name)}};
  return walk_dataset(
      std::move(dataset), std::move(data_dir), control,
      [&](ProgressFeed& progress) { return std::make_unique<CatalogSink>(part, progress); },
      "catalog_dataset", std::move(fields));
}

namespace {

// A dataset of the run with the directory its walk starts from (its root
// when absent).
struct Selected {
  const Dataset* dataset;
  std::optional<std::string> start;
};

// Every dataset of `config`, or the first one enclosing `data_dir`.
tl::expected<std::vector<Selected>, IngestError> select(const Config& config,
                                                        const std::optional<std::string>& data_dir) {
  std::vector<Selected> selection;
  if (data_dir) {
    auto absolute_dir = absolute(*data_dir);
    if (!absolute_dir) {
      IngestError error;
      error.kind = IngestError::Kind::AbsolutePath;
      error.source = absolute_dir.error().message();
      return tl::unexpected(std::move(error));
    }
    const auto& datasets = config.datasets;
    const auto enclosing = std::find_if(datasets.begin(), datasets.end(), [&](const Dataset& d) {
      return encloses(d.root(), *absolute_dir);
    });
    if (enclosing == datasets.end()) {
      IngestError error;
      error.kind = IngestError::Kind::InvalidDataDir;
      return tl::unexpected(std::move(error));
    }
    selection.push_back({&*enclosing, std::move(*absolute_dir)});
  } else {
    for (const Dataset& dataset : config.datasets) selection.push_back({&dataset, std::nullopt});
  }
  return selection;
}

// The work of one dataset: its position in the selection, its own copy of
// the dataset and its start directory.
using DatasetTask = std::function<tl::expected<DatasetReport, IngestError>(
    std::size_t index, Dataset dataset, std::optional<std::string> start)>;

// Runs `task` for every selected dataset at once, one thread each, logs the
// datasets that failed and reports every dataset. `succeeded[i]` tells
// whether the i-th dataset is among the report's datasets.
IngestReport run_datasets(const std::vector<Selected>& selection, const DatasetTask& task,
                          const IngestControl& control, std::vector<bool>& succeeded,
                          std::chrono::steady_clock::time_point run_start) {
  if (control.progress != nullptr) {
    control.progress->datasets_total.store(selection.size(), std::memory_order_relaxed);
  }
  // One task per dataset, all at once. A task that throws is a crashed task:
  // its dataset is reported as failed and the others carry on.
  struct Outcome {
    std::optional<tl::expected<DatasetReport, IngestError>> result;
    std::string panic;  // what the escaping exception said
  };
  std::vector<Outcome> outcomes(selection.size());
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(selection.size());
    for (std::size_t i = 0; i < selection.size(); ++i) {
      Outcome& outcome = outcomes[i];
      try {
        tasks.emplace_back([&outcome, &control, &task, i, dataset = *selection[i].dataset,
                            start = selection[i].start]() mutable {
          try {
            outcome.result = task(i, std::move(dataset), std::move(start));
          } catch (const std::exception& e) {
            outcome.panic = e.what();
          } catch (...) {
            outcome.panic = "unknown exception";
          }
          if (control.progress != nullptr) {
            control.progress->datasets_done.fetch_add(1, std::memory_order_relaxed);
          }
        });
      } catch (const std::exception& e) {
        outcome.panic = e.what();  // the thread could not be started
      }
    }
  }  // joins every task

  IngestReport report;
  succeeded.assign(outcomes.size(), false);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    Outcome& outcome = outcomes[i];
    const std::string& name = selection[i].dataset->name;
    if (!outcome.result) {
      report.failures.push_back(
          {name, fmt::format("task {} panicked", i + 1), {std::move(outcome.panic)}, true});
    } else if (!outcome.result->has_value()) {
      const IngestError& error = outcome.result->error();
      report.failures.push_back({name, error.message(), error.sources(), false});
    } else {
      report.datasets.push_back(std::move(**outcome.result));
      succeeded[i] = true;
    }
  }

  // Crashed tasks first, then the datasets whose worker returned an error.
  for (const bool crashed : {true, false}) {
    for (const DatasetFailure& failure : report.failures) {
      if (failure.crashed != crashed) continue;
      std::vector<log::Field> fields;
      if (!failure.causes.empty()) {
        fields.push_back({"cause", log::debug_str(fmt::format("{}", fmt::join(failure.causes, ": ")))});
      }
      fields.push_back({"dataset", log::debug_str(failure.dataset)});
      log::emit(log::Level::Error, kTarget,
                "error while processing a DRS dataset: " + failure.message, fields);
    }
  }

  report.total_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - run_start);
  return report;
}

}  // namespace

tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const Config& config,
                                               const std::optional<std::string>& data_dir,
                                               uint64_t batch_size,
                                               std::optional<std::string> files_collection,
                                               std::optional<std::string> latest_collection,
                                               const IngestControl& control,
                                               MirrorOptions mirror) {
  const auto run_start = std::chrono::steady_clock::now();
  auto selection = select(config, data_dir);
  if (!selection) return tl::unexpected(std::move(selection.error()));

  const std::string files = files_collection.value_or("files");
  const std::string latest = latest_collection.value_or("latest");
  std::vector<bool> succeeded;
  return run_datasets(
      *selection,
      [&](std::size_t, Dataset dataset, std::optional<std::string> start) {
        return ingest_dataset(solr, std::move(dataset), std::move(start), files, latest,
                              batch_size, control, mirror);
      },
      control, succeeded, run_start);
}

tl::expected<IngestReport, IngestError> catalog(const Config& config,
                                                const std::optional<std::string>& data_dir,
                                                CatalogOutput& output,
                                                const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  auto selection = select(config, data_dir);
  if (!selection) return tl::unexpected(std::move(selection.error()));

  // Every part is made before any walk starts: a file that cannot be made
  // fails the run before anything is walked.
  std::vector<std::unique_ptr<CatalogPart>> parts;
  for (const Selected& selected : *selection) {
    auto part = output.part(selected.dataset->name);
    if (!part) return tl::unexpected(catalog_failure(std::move(part.error())));
    parts.push_back(std::move(*part));
  }
  std::vector<bool> succeeded;
  IngestReport report = run_datasets(
      *selection,
      [&](std::size_t i, Dataset dataset, std::optional<std::string> start) {
        return catalog_dataset(std::move(dataset), std::move(start), *parts[i], control);
      },
      control, succeeded, run_start);

  // An interrupted run leaves the catalogue as it was: its rows would be
  // incomplete.
  if (control.stop.stop_requested()) return report;
  // The rows of a dataset that failed are left out.
  std::vector<const CatalogPart*> published;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (succeeded[i]) published.push_back(parts[i].get());
  }
  auto done = output.publish(published);
  if (!done) return tl::unexpected(catalog_failure(std::move(done.error())));
  report.total_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - run_start);
  return report;
}

}  // namespace tesmo::drs
