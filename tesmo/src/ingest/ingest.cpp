#include "tesmo/ingest/ingest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "batch_pipeline.h"
#include "channel.h"
#include "base/json_writer.h"
#include "incremental.h"
#include "mirror.h"
#include "task_pool.h"
#include "ingest_testing.h"
#include "tesmo/ingest/file_outcome.h"
#include "tesmo/ingest/latest_versions.h"
#include "parallel_walker.h"
#include "tesmo/ingest/path.h"
#include "base/cpu_count.h"
#include "base/log.h"
#include "base/text.h"

namespace tesmo::ingest {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";
// Threads that turn paths into documents ahead of the workers: one per
// processor the process may run on, up to eight.
unsigned convert_threads() { return std::clamp(usable_cpu_count(), 1u, 8u); }

// A batch being formed: the body of its update request, a JSON array that
// each document is appended to as it comes.
using Buffer = json::ArrayWriter;

std::vector<log::Field> span_fields(const Dataset& dataset, uint64_t batch_size) {
  return {{"dataset", log::debug_str(dataset.name)},
          {"batch_size", log::debug_value(batch_size)}};
}

// A regular file as converted ahead of the worker: its record (or why it is
// skipped), the identity key of a versioned record, and its
// document when the destination makes one. `record` is empty when the file
// was not converted ahead; the worker then converts it itself.
struct Converted {
  std::optional<FileRecord> record;
  std::string identity_key;
  std::string document;
};

// What a destination makes of a record ahead of the worker (the search
// document); empty when it makes nothing ahead. Called from any thread.
using DocumentOf = std::function<std::string(const Metadata&)>;

// Set only by tests, before a run starts; called at the start of every
// conversion, on whichever thread converts.
std::function<void(std::string_view path)>& conversion_fault() {
  static std::function<void(std::string_view path)> fault;
  return fault;
}

// Converts the file at `path`. With AttributeFiles::CachedOnly a CMIP6 file
// whose attributes would have to be read is left unconverted.
Converted convert(const Dataset& dataset, std::string_view path, AttributeFiles files,
                  const DocumentOf& document_of) {
  if (const auto& fault = conversion_fault(); fault) fault(path);
  Converted c;
  c.record.emplace(file_record(dataset, path, files));
  if (std::holds_alternative<NotCached>(*c.record)) c.record.reset();
  const Metadata* converted = c.record ? std::get_if<Metadata>(&*c.record) : nullptr;
  if (converted == nullptr) return c;
  const Metadata& record = *converted;
  if (record.version) c.identity_key = record.to_identity_key();
  if (document_of) c.document = document_of(record);
  return c;
}

// One walk result as the worker receives it.
struct WalkItem {
  WalkResult result;
  Converted converted;  // for a regular file, when converted ahead
};

// A walk failure that is not a walk error: reported to the worker as a walk
// error, which fails the dataset instead of ending it as if the walk were
// complete.
WalkError crash_error(const std::exception& e) { return WalkError::other(e.what()); }

// Walk results travel to the worker in runs (chunks), each converted as a
// whole ahead of it. How far the walk may run ahead: with conversion threads
// 16 runs of 256, so that those threads have work in hand; in a serial run,
// where the worker converts every file, 10 runs of 10, about a hundred
// results, so that the walk reads little before the worker needs it.
struct ChunkShape {
  std::size_t size;
  std::size_t ahead;
};
constexpr ChunkShape kConvertedAhead{256, 16};
constexpr ChunkShape kSerial{10, 10};

struct Chunk {
  std::vector<WalkItem> items;
  bool converted = false;  // guarded by ConvertState::mu
};

// Shared by a parallel walk's thread, the conversion tasks of its chunks and
// the worker.
struct ConvertState {
  ConvertState(Dataset d, DocumentOf doc) : dataset(std::move(d)), document_of(std::move(doc)) {}
  const Dataset dataset;
  const DocumentOf document_of;
  std::mutex mu;
  std::condition_variable changed;  // a chunk was converted
  std::size_t outstanding = 0;      // guarded by mu: conversion tasks queued or running
};

// A chunk handed to a conversion task: counted as outstanding while the
// task holds it, and marked converted (with the worker woken) when the last
// holder lets go, after the task ran or when it never will (a pool that
// could not take it, a task that threw).
struct ChunkDone {
  ChunkDone(std::shared_ptr<ConvertState> s, std::shared_ptr<Chunk> c)
      : state(std::move(s)), chunk(std::move(c)) {
    std::lock_guard<std::mutex> lock(state->mu);
    ++state->outstanding;
  }
  ~ChunkDone() {
    {
      std::lock_guard<std::mutex> lock(state->mu);
      chunk->converted = true;
      --state->outstanding;
    }
    state->changed.notify_all();
  }
  ChunkDone(const ChunkDone&) = delete;
  ChunkDone& operator=(const ChunkDone&) = delete;

  const std::shared_ptr<ConvertState> state;
  const std::shared_ptr<Chunk> chunk;
};

// The worker's end of the walk feed: runs of results, converted ahead when
// there are conversion threads, received in walk order. Dropping it closes
// the channel (a walking thread blocked on a full channel wakes up and
// stops), joins the walking thread and waits for the conversion tasks of
// its chunks, so that nothing of the walk outlives it.
class ChunkReceiver {
 public:
  ChunkReceiver(std::shared_ptr<BoundedChannel<std::shared_ptr<Chunk>>> channel,
                std::shared_ptr<ConvertState> state, TaskPool* converters, std::thread thread)
      : channel_(std::move(channel)),
        state_(std::move(state)),
        converters_(converters),
        thread_(std::move(thread)) {}
  ~ChunkReceiver() {
    channel_->close_recv();
    if (thread_.joinable()) thread_.join();
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->changed.wait(lock, [&] { return state_->outstanding == 0; });
  }
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;

  /// The next result, valid until the next call; null at the end.
  WalkItem* recv() {
    while (!chunk_ || next_ == chunk_->items.size()) {
      // A chunk holds hundreds of texts made on other threads: they are
      // freed on a conversion thread, not on the worker's.
      if (chunk_ && converters_ != nullptr) converters_->submit([done = std::move(chunk_)] {});
      chunk_.reset();
      std::optional<std::shared_ptr<Chunk>> chunk = channel_->recv();
      if (!chunk) return nullptr;
      chunk_ = std::move(*chunk);
      next_ = 0;
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->changed.wait(lock, [&] { return chunk_->converted; });
    }
    return &chunk_->items[next_++];
  }
  /// Ends the feed early: a recv() waiting for the walk returns at once, and
  /// the walking thread stops at its next send.
  void close() { channel_->close_recv(); }

 private:
  std::shared_ptr<BoundedChannel<std::shared_ptr<Chunk>>> channel_;
  std::shared_ptr<ConvertState> state_;
  TaskPool* const converters_;  // null: the worker converts every file
  std::thread thread_;
  std::shared_ptr<Chunk> chunk_;
  std::size_t next_ = 0;
};

}  // namespace

// The walking pool and the conversion threads of one run. A serial run
// (one walk thread) has neither: each walking thread reads its listings
// itself and each worker converts its files itself.
//
// The run's threads are of three kinds, each with the pool that fits it:
// the walk pool picks directories by the order in which its consumers need
// them (WalkPool), conversion is a plain queue of tasks (TaskPool), and the
// catalogue's compression threads each keep a deflate stream and bound the
// blocks held in memory (gzip::CompressPool).
class RunThreads {
 public:
  explicit RunThreads(unsigned walk_threads) : walk(walk_threads > 1 ? walk_threads : 0) {
    if (walk_threads > 1) convert.emplace(convert_threads());
  }
  TaskPool* converters() { return convert ? &*convert : nullptr; }

  WalkPool walk;
  std::optional<TaskPool> convert;
};

namespace {

// Starts the walk on a thread of its own that gathers its results into
// chunks, has each converted on `converters` when there are any (files whose CMIP6
// attributes are not cached are left to the worker, which meets them in walk
// order) and feeds the chunks to the worker in walk order. The walking
// thread logs inside the same span as the worker; a stop request ends the
// walk before its next directory entry.
std::unique_ptr<ChunkReceiver> walkdir_channel(ParallelWalker walker, const Dataset& dataset,
                                               DocumentOf document_of, TaskPool* converters,
                                               std::string_view span_name,
                                               std::vector<log::Field> fields,
                                               std::stop_token stop) {
  const ChunkShape shape = converters != nullptr ? kConvertedAhead : kSerial;
  auto channel = std::make_shared<BoundedChannel<std::shared_ptr<Chunk>>>(shape.ahead);
  auto state = std::make_shared<ConvertState>(dataset, std::move(document_of));
  std::thread thread([channel, state, converters, shape, walker = std::move(walker), span_name,
                      fields = std::move(fields), stop = std::move(stop)]() mutable {
    log::Span span(log::Level::Info, std::string(span_name), std::move(fields));
    // Hands a chunk to a converter and then to the worker; false when the
    // worker has gone.
    auto dispatch = [&](std::shared_ptr<Chunk> chunk) {
      if (converters == nullptr) {
        chunk->converted = true;  // the worker converts every file
        return channel->send(std::move(chunk));
      }
      // The count goes up only with a task that will bring it down: the
      // receiver's destructor waits for it to reach zero.
      auto done = std::make_shared<ChunkDone>(state, chunk);
      converters->submit([done] {
        for (WalkItem& item : done->chunk->items) {
          const auto* entry = std::get_if<WalkEntry>(&item.result);
          if (entry == nullptr || !entry->is_file) continue;
          try {
            item.converted = convert(done->state->dataset, entry->path,
                                     AttributeFiles::CachedOnly, done->state->document_of);
          } catch (...) {
            item.converted = Converted{};  // the worker converts it, and meets the failure
          }
        }
      });
      return channel->send(std::move(chunk));
    };
    std::shared_ptr<Chunk> chunk;
    std::optional<WalkError> crash;
    try {
      chunk = std::make_shared<Chunk>();
      chunk->items.reserve(shape.size);
      while (!stop.stop_requested()) {
        auto result = walker.next();
        if (!result) break;
        chunk->items.push_back(WalkItem{std::move(*result), {}});
        if (chunk->items.size() < shape.size) continue;
        // The worker closed the channel on purpose; it reports why.
        if (!dispatch(std::move(chunk))) return;
        chunk = std::make_shared<Chunk>();
        chunk->items.reserve(shape.size);
      }
      if (!chunk->items.empty() && !dispatch(std::move(chunk))) return;
    } catch (const std::exception& e) {
      crash = crash_error(e);
    } catch (...) {
      crash = WalkError::other("unknown exception");
    }
    // A walk that broke off must never look complete to the worker (it
    // would prune what it did not see): its end is a walk error, in a run of
    // its own that needs no conversion.
    if (crash) {
      auto failed = std::make_shared<Chunk>();
      failed->items.push_back(WalkItem{std::move(*crash), {}});
      failed->converted = true;
      if (!channel->send(std::move(failed))) return;
    }
    channel->close_send();
  });
  return std::make_unique<ChunkReceiver>(std::move(channel), std::move(state), converters,
                                         std::move(thread));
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
  /// Files that an unchanged directory holds: done without being walked.
  void unchanged(uint64_t n) {
    if (progress_ != nullptr && n != 0) progress_->files_seen.fetch_add(n, std::memory_order_relaxed);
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

// Starts sending the buffer as one batch to `collection` and empties it;
// accepted documents count as sent when `counted`. An empty buffer sends
// nothing: on a real Solr every committing update opens a new searcher.
// False when the batch was not started because a batch has failed.
bool flush(BatchPipeline& batches, std::string_view collection, Buffer& buffer, bool counted) {
  if (buffer.empty()) return true;
  if (batches.failed()) return false;
  log::Span span(log::Level::Info, "flush", {{"collection", log::debug_str(collection)}});
  const std::size_t n = buffer.size();
  TESMO_LOG(log::Level::Info, kTarget, "flushing {} documents in buffer to collection {}", n,
            collection);
  return batches.send(collection, buffer.take(), static_cast<uint32_t>(n), counted);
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
  // version; `document` is what DocumentOf made of it ahead, or empty. An
  // error ends the walk.
  virtual tl::expected<void, IngestError> add(const Metadata& record,
                                              std::optional<VersionDecision> decision,
                                              std::string_view document) = 0;
  // After a complete walk, with the highest version of every identifier and
  // the paths the walk skipped; false when a stop request cut the end short.
  virtual tl::expected<bool, IngestError> finish(LatestVersions& versions,
                                                 SkippedPaths& skipped) = 0;
  // The end of a walk that failed (`failed`) or was stopped: settles what
  // is under way (requests in flight; the commits owed, only when the
  // dataset has not failed). Its error, when it has one, is met before the
  // walk's own failure.
  virtual std::optional<IngestError> abandon(bool failed) {
    (void)failed;
    return std::nullopt;
  }
  // The number that the report shows as sent.
  virtual uint32_t sent() const = 0;
};

// The search documents of `ingest`: every record to the files core, those
// that are latest so far to the latest core, in batches, up to
// `request.in_flight` requests at once.
class SolrSink final : public RecordSink {
 public:
  SolrSink(const solr::Solr& solr, Dataset dataset, std::string walked, const RunRequest& request,
           ProgressFeed& progress, IngestProgress* counters, std::stop_token stop,
           const SeenDirs* seen)
      : solr_(solr),
        seen_(seen),
        progress_(progress),
        dataset_name_(dataset.name),
        dataset_(std::move(dataset)),
        walked_(std::move(walked)),
        mirror_(request.mirror),
        files_collection_(request.files_collection),
        latest_collection_(request.latest_collection),
        batch_size_(request.batch_size),
        stop_(std::move(stop)),
        batches_(solr, request.in_flight, request.commit, counters) {}

  // A full buffer is sent before the next walk result is handled. Before
  // any batch starts, the sink looks whether the run was asked to stop.
  tl::expected<bool, IngestError> before_result() override {
    if (files_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      progress_.publish();
      if (!flush(batches_, files_collection_, files_, true)) return tl::unexpected(settle());
    }
    if (latest_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      if (!flush(batches_, latest_collection_, latest_, false)) return tl::unexpected(settle());
    }
    return true;
  }

  tl::expected<void, IngestError> add(const Metadata& record,
                                      std::optional<VersionDecision> decision,
                                      std::string_view document) override {
    std::string made;
    if (document.empty()) {
      made = solr_document(record, dataset_name_);
      document = made;
    }
    if (decision != VersionDecision::Older) {
      latest_.push_back(document);
      ++latest_sent_;
    }
    if (decision == VersionDecision::Newer) walk_replaced_ = true;
    files_.push_back(document);
    return {};
  }

  // The end of the dataset, in this order: the last batches (unless it was
  // stopped), every request in flight awaited, then (when all succeeded and
  // nothing stopped it) the removals of what the archive no longer holds,
  // and the commits: one per core that the batches or the removals changed
  // without a commit.
  tl::expected<bool, IngestError> finish(LatestVersions& versions, SkippedPaths& skipped) override {
    bool complete = !stop_.stop_requested() && flush(batches_, files_collection_, files_, true) &&
                    !stop_.stop_requested();
    if (complete) flush(batches_, latest_collection_, latest_, false);
    complete = complete && !stop_.stop_requested();
    batches_.await_all();
    // A failed or interrupted dataset removes nothing: its walk did not see
    // the whole tree, or not everything reached the index. A failed one
    // sends nothing more, not even the commits it owes: they would make its
    // partial batches visible, and to a server that does not answer they
    // cost another timeout. An interrupted one commits what it sent.
    if (batches_.update_error()) return tl::unexpected(*batches_.update_error());
    if (!complete || batches_.interrupted()) {
      batches_.commit_owed();
      if (batches_.commit_error()) return tl::unexpected(*batches_.commit_error());
      return false;
    }
    // The commits: the cores the batches changed without a commit, then those
    // the removals change, once each, after the removals.
    PendingCommits& commits = batches_.owed();
    auto mirrored = mirror_archive(solr_, dataset_, walked_, files_collection_, latest_collection_,
                                   versions, latest_sent_, walk_replaced_, skipped, mirror_,
                                   commits, seen_);
    // A removal that failed leaves the batches' commits owed all the same.
    auto committed = commits.commit_all(solr_);
    // A stop during the removals or the commits cut them short; the dataset
    // is interrupted, not failed.
    if (!mirrored) {
      if (mirrored.error().interrupted()) return false;
      return tl::unexpected(std::move(mirrored.error()));
    }
    if (!committed) {
      if (committed.error().interrupted()) return false;
      return tl::unexpected(std::move(committed.error()));
    }
    return true;
  }

  std::optional<IngestError> abandon(bool failed) override {
    batches_.await_all();
    if (batches_.update_error()) return batches_.update_error();
    if (!failed) batches_.commit_owed();
    return std::nullopt;
  }

  uint32_t sent() const override { return batches_.sent(); }

 private:
  // After a failed batch: every request in flight awaited, nothing more
  // sent (no commit either); the failure of the earliest-started batch that
  // failed.
  IngestError settle() {
    batches_.await_all();
    return *batches_.update_error();
  }

  const solr::Solr& solr_;
  const SeenDirs* const seen_;  // after an incremental walk: what it read
  ProgressFeed& progress_;
  const std::string dataset_name_;
  const Dataset dataset_;
  const std::string walked_;  // where the walk started
  const MirrorOptions mirror_;
  bool walk_replaced_ = false;  // a Newer decision: lower versions were sent to latest before
  uint64_t latest_sent_ = 0;    // documents sent to latest
  const std::string files_collection_;
  const std::string latest_collection_;
  const uint64_t batch_size_;
  const std::stop_token stop_;
  BatchPipeline batches_;
  Buffer files_;
  Buffer latest_;
};

// The catalogue rows of `catalog`: one row per record in one dataset's part.
class CatalogSink final : public RecordSink {
 public:
  CatalogSink(CatalogPart& part, ProgressFeed& progress) : part_(part), progress_(progress) {}

  tl::expected<bool, IngestError> before_result() override { return true; }

  tl::expected<void, IngestError> add(const Metadata& record,
                                      std::optional<VersionDecision> decision,
                                      std::string_view) override {
    auto added = part_.add(record, decision);
    if (!added) return tl::unexpected(IngestError::catalog_write(std::move(added.error())));
    // Rows count as sent in steps, as the feed adds files seen.
    if (++unreported_ >= kProgressStep) report_sent();
    return {};
  }

  tl::expected<bool, IngestError> finish(LatestVersions& versions, SkippedPaths&) override {
    auto done = part_.finish(versions);
    if (!done) return tl::unexpected(IngestError::catalog_write(std::move(done.error())));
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

}  // namespace

std::string IngestError::message() const {
  switch (kind_) {
    case Kind::InsertFail: return "error inserting into store";
    case Kind::WalkDirectory:
      return "error while walking the directory structure: " + std::get<std::string>(cause_);
    case Kind::AbsolutePath: return "error getting absolute path for data-dir";
    case Kind::InvalidDataDir: return "Given data-dir was not contained in any known dataset";
    case Kind::CatalogWrite: return std::get<CatalogError>(cause_).message();
    case Kind::RemoveSuperseded: return "error removing superseded documents";
    case Kind::Prune: return "error pruning documents";
    case Kind::CommitFail: return "error committing to store";
    case Kind::StateRecord: return "error using the record of the last run";
  }
  return {};
}

std::vector<std::string> IngestError::sources() const {
  if (const auto* solr_error = std::get_if<solr::SolrError>(&cause_)) {
    return {solr_error->message()};
  }
  if (const auto* text = std::get_if<std::string>(&cause_)) return {*text};
  if (const auto* catalog_error = std::get_if<CatalogError>(&cause_)) {
    return catalog_error->sources();
  }
  return {};
}

namespace {

// One dataset's worker: walks from `start` (or the root), checks every
// file, decides its latest status and hands its record to the sink that
// `make_sink` makes, all inside the span `span_name` with `fields`. Starts
// and joins its walking thread. The walk reads ahead and files are
// converted ahead (with `document_of`, when set) on `threads`, or on
// threads of its own when none are given.
tl::expected<DatasetReport, IngestError> walk_into(Dataset dataset,
                                                   std::optional<std::string> start_dir,
                                                   const IngestControl& control,
                                                   unsigned walk_threads, RunThreads* threads,
                                                   const DocumentOf& document_of,
                                                   std::string_view span_name,
                                                   std::vector<log::Field> fields,
                                                   ProgressFeed& progress, RecordSink* sink,
                                                   DatasetRecord* dir_record);

// With `record`, the walk skips what the record shows unchanged and tells
// the record what it found.
tl::expected<DatasetReport, IngestError> walk_dataset(
    Dataset dataset, std::optional<std::string> start_dir, const IngestControl& control,
    unsigned walk_threads, RunThreads* threads, const DocumentOf& document_of,
    const std::function<std::unique_ptr<RecordSink>(ProgressFeed&)>& make_sink,
    std::string_view span_name, std::vector<log::Field> fields, DatasetRecord* record = nullptr) {
  log::Span span(log::Level::Info, std::string(span_name), fields);
  // The sink outlives the walk, whose conversions may use it.
  ProgressFeed progress(control.progress);
  const std::unique_ptr<RecordSink> sink = make_sink(progress);
  auto walked = walk_into(std::move(dataset), std::move(start_dir), control, walk_threads, threads,
                          document_of, span_name, std::move(fields), progress, sink.get(), record);
  // A failed dataset's report says how much of it Solr took before.
  if (!walked) walked.error().set_accepted(sink->sent());
  return walked;
}

// The walk of walk_dataset() into `sink`; its walking thread carries the
// span `span_name` with `fields`.
tl::expected<DatasetReport, IngestError> walk_into(Dataset dataset,
                                                   std::optional<std::string> start_dir,
                                                   const IngestControl& control,
                                                   unsigned walk_threads, RunThreads* threads,
                                                   const DocumentOf& document_of,
                                                   std::string_view span_name,
                                                   std::vector<log::Field> fields,
                                                   ProgressFeed& progress, RecordSink* sink,
                                                   DatasetRecord* dir_record) {
  LatestVersions latest_versions;
  SkippedPaths skipped_paths;  // what the walk could not see
  uint32_t skipped = 0;
  SkippedByReason skipped_by_reason;

  const std::string start = start_dir ? std::move(*start_dir) : dataset.root();
  std::unique_ptr<RunThreads> own_threads;
  if (threads == nullptr) {
    own_threads = std::make_unique<RunThreads>(walk_threads);
    threads = own_threads.get();
  }
  // Declared after the threads: the walk ends before they do.
  const std::unique_ptr<ChunkReceiver> receiver =
      walkdir_channel(ParallelWalker(threads->walk, start, {},
                                     dir_record != nullptr ? dir_record->known() : nullptr),
                      dataset, document_of,
                      threads->converters(), span_name, std::move(fields), control.stop);
  const auto start_instant = std::chrono::steady_clock::now();
  // A stop wakes the worker while it waits for the walk.
  const std::stop_callback wake(control.stop, [&receiver] { receiver->close(); });
  bool interrupted = false;

  auto count_skip = [&](SkipReason reason) {
    ++skipped;
    ++skipped_by_reason[reason];
    progress.skipped();
  };
  while (WalkItem* item = receiver->recv()) {
    auto ready = sink->before_result();
    if (!ready) return tl::unexpected(std::move(ready.error()));
    if ((interrupted = !*ready)) break;

    const WalkResult* result = &item->result;
    if (const WalkError* error = std::get_if<WalkError>(result)) {
      // A start path that cannot be read (a typo in the root, a data
      // directory that does not exist) fails the dataset, whatever the
      // error: skipping it would report an empty success. Below the start,
      // missing, unreadable and over-long entries and link loops are skipped.
      const bool at_start = error->kind() == WalkError::Kind::Io && error->path() == start;
      if (const auto reason = error->skip_reason(); !at_start && reason) {
        if (const std::string cause = error->cause(); cause.empty()) {
          log::emit(log::Level::Warn, kTarget, error->skip_warning());
        } else {
          log::emit(log::Level::Warn, kTarget, error->skip_warning(),
                    {{"cause", log::debug_str(cause)}});
        }
        skipped_paths.add(error->path());
        count_skip(*reason);
        if (dir_record != nullptr) dir_record->incomplete(error->path());
        continue;
      }
      // What is under way is settled first; a batch that failed before
      // the walk did is the failure met first.
      if (auto earlier = sink->abandon(true)) return tl::unexpected(std::move(*earlier));
      return tl::unexpected(IngestError::walk_directory(error->message()));
    }

    const WalkEntry& entry = std::get<WalkEntry>(*result);
    if (dir_record != nullptr) progress.unchanged(dir_record->entry(entry));
    if (!entry.is_file) continue;
    TESMO_LOG(log::Level::Trace, kTarget, "checking path: '{}'", text::lossy_utf8(entry.path));
    Converted& converted = item->converted;
    if (!converted.record) {
      converted = convert(dataset, entry.path, AttributeFiles::Open, DocumentOf{});
    }
    const FileRecord& record = *converted.record;
    if (const FileSkip* skipped_file = std::get_if<FileSkip>(&record)) {
      const FileSkip& skip = *skipped_file;
      if (skip.cause.empty()) {
        log::emit(log::Level::Warn, kTarget, skip.message);
      } else {
        log::emit(log::Level::Warn, kTarget, skip.message, {{"cause", log::debug_str(skip.cause)}});
      }
      count_skip(skip.reason);
      // Attributes that could not be read may be readable next time; the
      // other reasons stay as long as the path and the layout do.
      if (dir_record != nullptr && skip.reason == SkipReason::NetcdfAttributes) {
        dir_record->incomplete(entry.path);
      }
      continue;
    }
    progress.seen();
    if (dir_record != nullptr) dir_record->document();
    // A conversion that may open files never leaves a file unconverted.
    const Metadata& metadata = std::get<Metadata>(record);

    std::optional<VersionDecision> decision;
    if (const std::optional<std::string>& version = metadata.version) {
      const IdentityFields identity = metadata.identity_fields();
      decision = latest_versions.offer(converted.identity_key, *version, &identity);
      switch (*decision) {
        case VersionDecision::New:
          TESMO_LOG(log::Level::Trace, kTarget,
                    "found new unversioned id {}, submitting version {} to latest",
                    metadata.to_unversioned_identifier(), *version);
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
    if (auto added = sink->add(metadata, decision, converted.document); !added) {
      return tl::unexpected(std::move(added.error()));
    }
  }

  progress.publish();
  // The stream also ends early when a stop closed it.
  interrupted = interrupted || control.stop.stop_requested();
  if (!interrupted && dir_record != nullptr) dir_record->end_walk();
  if (!interrupted) {
    auto done = sink->finish(latest_versions, skipped_paths);
    if (!done) return tl::unexpected(std::move(done.error()));
    interrupted = !*done;
  } else if (auto earlier = sink->abandon(false)) {
    return tl::unexpected(std::move(*earlier));
  }
  const auto time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start_instant);
  return DatasetReport{std::move(dataset), sink->sent(), skipped, time, skipped_by_reason,
                       interrupted};
}

}  // namespace

tl::expected<DatasetReport, IngestError> ingest_dataset(solr::Solr solr, Dataset dataset,
                                                        std::optional<std::string> start,
                                                        const RunRequest& request,
                                                        const IngestControl& control,
                                                        RunThreads* threads) {
  std::vector<log::Field> fields = span_fields(dataset, request.batch_size);
  std::string walked = start ? *start : dataset.root();
  // The record of the last run is taken up inside the dataset's span, so
  // that what it logs names the dataset.
  std::unique_ptr<DatasetRecord> record;
  if (request.incremental) {
    log::Span span(log::Level::Info, "ingest_dataset", fields);
    auto opened = DatasetRecord::open(solr, dataset, walked, request);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    record = std::move(*opened);
  }
  Dataset own = dataset;
  const DocumentOf document_of = [name = dataset.name](const Metadata& converted) {
    return solr_document(converted, name);
  };
  auto report = walk_dataset(
      std::move(dataset), std::move(start), control, request.walk_threads, threads, document_of,
      [&](ProgressFeed& progress) {
        return std::make_unique<SolrSink>(solr, std::move(own), std::move(walked), request,
                                          progress, control.progress, control.stop, record.get());
      },
      "ingest_dataset", fields, record.get());
  if (record != nullptr) {
    // Only a dataset whose batches and commits all succeeded after a whole
    // walk replaces its record: any other end leaves the last one's
    // directories.
    log::Span span(log::Level::Info, "ingest_dataset", std::move(fields));
    if (report && !report->interrupted) {
      record->save(solr);
    } else if (!control.grace_over.stop_requested()) {
      record->recount(solr);
    } else {
      TESMO_LOG(log::Level::Info, kTarget,
                "the grace after the stop is over: the record of the last run stays as it was");
    }
    if (report) report->incremental = record->report();
  }
  return report;
}

tl::expected<DatasetReport, IngestError> catalog_dataset(Dataset dataset,
                                                         std::optional<std::string> start,
                                                         CatalogPart& part,
                                                         const RunRequest& request,
                                                         const IngestControl& control,
                                                         RunThreads* threads) {
  std::vector<log::Field> fields = {{"dataset", log::debug_str(dataset.name)}};
  return walk_dataset(
      std::move(dataset), std::move(start), control, request.walk_threads, threads, DocumentOf{},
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
      return tl::unexpected(IngestError::absolute_path(absolute_dir.error().message()));
    }
    const auto& datasets = config.datasets;
    const auto enclosing = std::find_if(datasets.begin(), datasets.end(), [&](const Dataset& d) {
      return encloses(d.root(), *absolute_dir);
    });
    if (enclosing == datasets.end()) {
      return tl::unexpected(IngestError::invalid_data_dir());
    }
    selection.push_back({&*enclosing, std::move(*absolute_dir)});
  } else {
    for (const Dataset& dataset : config.datasets) selection.push_back({&dataset, std::nullopt});
  }
  return selection;
}

// One pool of walking threads for the whole run, whatever the number of
// datasets, and one set of conversion threads; the serial run's when they
// cannot be started.
std::unique_ptr<RunThreads> run_threads(unsigned walk_threads) {
  try {
    return std::make_unique<RunThreads>(walk_threads);
  } catch (const std::exception& e) {
    // Too many threads for this system: every dataset walks serially.
    TESMO_LOG(log::Level::Warn, kTarget, "cannot start {} walking threads, walking serially: {}",
              walk_threads, e.what());
    return std::make_unique<RunThreads>(1);
  }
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
      report.failures.push_back({name, error.message(), error.sources(), false, error.accepted()});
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
        const std::string causes = fmt::format("{}", fmt::join(failure.causes, ": "));
        fields.push_back({"cause", log::debug_str(causes)});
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
                                               const RunRequest& request,
                                               const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  auto selection = select(config, request.data_dir);
  if (!selection) return tl::unexpected(std::move(selection.error()));

  const std::unique_ptr<RunThreads> threads =
      selection->empty() ? nullptr : run_threads(request.walk_threads);
  std::vector<bool> succeeded;
  return run_datasets(
      *selection,
      [&](std::size_t, Dataset dataset, std::optional<std::string> start) {
        return ingest_dataset(solr, std::move(dataset), std::move(start), request, control,
                              threads.get());
      },
      control, succeeded, run_start);
}

tl::expected<IngestReport, IngestError> catalog(const Config& config, CatalogOutput& output,
                                                const RunRequest& request,
                                                const IngestControl& control) {
  const auto run_start = std::chrono::steady_clock::now();
  auto selection = select(config, request.data_dir);
  if (!selection) return tl::unexpected(std::move(selection.error()));

  // Every part is made before any walk starts: a file that cannot be made
  // fails the run before anything is walked.
  std::vector<std::unique_ptr<CatalogPart>> parts;
  for (const Selected& selected : *selection) {
    auto part = output.part(*selected.dataset);
    if (!part) return tl::unexpected(IngestError::catalog_write(std::move(part.error())));
    parts.push_back(std::move(*part));
  }
  const std::unique_ptr<RunThreads> threads =
      selection->empty() ? nullptr : run_threads(request.walk_threads);
  std::vector<bool> succeeded;
  IngestReport report = run_datasets(
      *selection,
      [&](std::size_t i, Dataset dataset, std::optional<std::string> start) {
        return catalog_dataset(std::move(dataset), std::move(start), *parts[i], request, control,
                               threads.get());
      },
      control, succeeded, run_start);

  // An interrupted run, or one in which a dataset failed, leaves the
  // catalogue as it was: a catalogue that lacks a dataset must never replace
  // a whole one.
  if (control.stop.stop_requested() || !report.failures.empty()) return report;
  std::vector<const CatalogPart*> published;
  for (const auto& part : parts) published.push_back(part.get());
  // The walk is reported even when the catalogue cannot be written.
  if (auto done = output.publish(published); !done) {
    report.output_failure = IngestReport::OutputFailure{done.error().message(), done.error().sources()};
  }
  report.total_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - run_start);
  return report;
}

void set_conversion_fault_for_testing(std::function<void(std::string_view path)> fault) {
  conversion_fault() = std::move(fault);
}

}  // namespace tesmo::ingest
