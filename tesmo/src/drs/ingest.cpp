#include "tesmo/drs/ingest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "channel.h"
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
std::unique_ptr<WalkReceiver> walkdir_channel(Walker walker, std::vector<log::Field> fields,
                                              std::stop_token stop) {
  auto channel = std::make_shared<BoundedChannel<WalkResult>>(kChannelCapacity);
  std::thread thread([channel, walker = std::move(walker), fields = std::move(fields),
                      stop = std::move(stop)]() mutable {
    log::Span span(log::Level::Info, "ingest_dataset", std::move(fields));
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
  }
  return {};
}

std::vector<std::string> IngestError::sources() const {
  switch (kind) {
    case Kind::InsertFail:
      if (solr_error) return {solr_error->message()};
      return {};
    case Kind::WalkDirectory:
    case Kind::AbsolutePath: return {source};
    case Kind::InvalidDataDir: return {};
  }
  return {};
}

tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, Dataset dataset,
                                                        std::optional<std::string> data_dir,
                                                        std::string files_collection,
                                                        std::string latest_collection,
                                                        uint64_t batch_size,
                                                        const IngestControl& control) {
  std::vector<log::Field> fields = span_fields(dataset, batch_size);
  log::Span span(log::Level::Info, "ingest_dataset", fields);

  const auto reserved = static_cast<std::size_t>(std::min<uint64_t>(batch_size, kMaxReservedSlots));
  Buffer files;
  Buffer latest;
  files.reserve(reserved);
  latest.reserve(reserved);
  LatestVersions latest_versions;

  const std::string start = data_dir ? std::move(*data_dir) : dataset.root();
  const std::unique_ptr<WalkReceiver> receiver =
      walkdir_channel(Walker(start), std::move(fields), control.stop);
  const auto start_instant = std::chrono::steady_clock::now();
  // A stop wakes the worker while it waits for the walk. Before any further
  // batch starts, the worker looks whether it was asked to stop.
  const std::stop_callback wake(control.stop, [&receiver] { receiver->close(); });
  const auto stopping = [&control] { return control.stop.stop_requested(); };
  bool interrupted = false;

  uint32_t sent = 0;
  uint32_t skipped = 0;
  SkippedByReason skipped_by_reason;
  ProgressFeed progress(control.progress);
  auto count_skip = [&](SkipReason reason) {
    ++skipped;
    ++skipped_by_reason[reason];
    progress.skipped();
  };
  while (std::optional<WalkResult> result = receiver->recv()) {
    if (files.size() >= batch_size) {
      if ((interrupted = stopping())) break;
      progress.publish();
      auto n = flush(solr, files_collection, files);
      if (!n) return tl::unexpected(std::move(n.error()));
      sent += *n;
      progress.sent(*n);
    }
    if (latest.size() >= batch_size) {
      if ((interrupted = stopping())) break;
      auto n = flush(solr, latest_collection, latest);
      if (!n) return tl::unexpected(std::move(n.error()));
    }

    if (const WalkError* error = std::get_if<WalkError>(&*result)) {
      // A start path that cannot be read (a typo in the root, a data
      // directory that does not exist) fails the dataset, whatever the
      // error: skipping it would report an empty success. Below the start,
      // missing and unreadable entries and link loops are skipped.
      const bool at_start = error->kind == WalkError::Kind::Io && error->path == start;
      if (!at_start && error->is_skippable()) {
        TESMO_LOG(log::Level::Warn, kTarget, "found broken file, skipping: {}",
                  utf8::lossy(error->path.value_or("")));
        count_skip(SkipReason::BrokenFile);
        continue;
      }
      if (!at_start && error->kind == WalkError::Kind::Loop) {
        TESMO_LOG(log::Level::Warn, kTarget, "{}", error->message());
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
    auto outcome = file_outcome(dataset, entry.path);
    if (!outcome) {
      const FileSkip& skip = outcome.error();
      if (skip.cause.empty()) {
        log::emit(log::Level::Warn, kTarget, skip.message);
      } else {
        log::emit(log::Level::Warn, kTarget, skip.message, {{"cause", log::debug_str(skip.cause)}});
      }
      count_skip(skip.reason);
      continue;
    }
    progress.seen();
    const Metadata& metadata = outcome->metadata;
    const Document doc = std::make_shared<const std::string>(std::move(outcome->json));

    const std::optional<std::string>& version = metadata.version;
    if (!version) {
      latest.push_back(doc);
    } else {
      const std::string id = metadata.to_unversioned_identifier();
      switch (latest_versions.offer(id, *version)) {
        case VersionDecision::New:
          TESMO_LOG(log::Level::Trace, kTarget,
                    "found new unversioned id {}, submitting version {} to latest", id, *version);
          latest.push_back(doc);
          break;
        case VersionDecision::Equal:
          latest.push_back(doc);
          break;
        case VersionDecision::Older:
          break;
        case VersionDecision::Newer:
          TESMO_LOG(log::Level::Warn, kTarget,
                    "{} has a higher version than has already been seen for this identifier, "
                    "latest core may not contain the correct files",
                    metadata.path);
          latest.push_back(doc);
          break;
      }
    }
    files.push_back(doc);
  }

  progress.publish();
  // The stream also ends early when a stop closed it.
  interrupted = interrupted || stopping();
  if (!interrupted && !files.empty()) {
    auto n = flush(solr, files_collection, files);
    if (!n) return tl::unexpected(std::move(n.error()));
    sent += *n;
    progress.sent(*n);
  }
  if (!interrupted && !latest.empty() && !(interrupted = stopping())) {
    auto n = flush(solr, latest_collection, latest);
    if (!n) return tl::unexpected(std::move(n.error()));
  }

  const auto time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start_instant);
  return DatasetReport{std::move(dataset), sent, skipped, time, skipped_by_reason, interrupted};
}

tl::expected<IngestReport, IngestError> ingest(const solr::Solr& solr, const Config& config,
                                               const std::optional<std::string>& data_dir,
                                               uint64_t batch_size,
                                               std::optional<std::string> files_collection,
                                               std::optional<std::string> latest_collection,
                                               const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();

  struct Selected {
    const Dataset* dataset;
    std::optional<std::string> start;
  };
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

  if (control.progress != nullptr) {
    control.progress->datasets_total.store(selection.size(), std::memory_order_relaxed);
  }
  const std::string files = files_collection.value_or("files");
  const std::string latest = latest_collection.value_or("latest");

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
        tasks.emplace_back([&outcome, &control, solr, dataset = *selection[i].dataset,
                            start = selection[i].start, files, latest, batch_size]() mutable {
          try {
            outcome.result =
                ingest_dataset(std::move(solr), std::move(dataset), std::move(start),
                               std::move(files), std::move(latest), batch_size, control);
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

}  // namespace tesmo::drs
