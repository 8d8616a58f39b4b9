#include "tesmo/engine/solr_sink.h"

#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "base/log.h"
#include "log_target.h"
#include "tesmo/index/batch_sender.h"
#include "tesmo/index/dataset_scope.h"
#include "tesmo/index/mirror.h"
#include "tesmo/index/solr_counter.h"
#include "tesmo/layout/file_outcome.h"

namespace tesmo::engine {

namespace {

// A batch being formed: the body of its update request, a JSON array that
// each document is appended to as it comes.
using Buffer = json::ArrayWriter;

// Starts sending the buffer as one batch to `collection` and empties it;
// accepted documents count as sent when `counted`. An empty buffer sends
// nothing: on a real Solr every committing update opens a new searcher.
// False when the batch was not started because a batch has failed.
bool flush(index::BatchSender& batches, std::string_view collection, Buffer& buffer, bool counted) {
  if (buffer.empty()) return true;
  if (batches.failed()) return false;
  log::Span span(log::Level::Info, "flush", {{"collection", log::debug_str(collection)}});
  const std::size_t n = buffer.size();
  TESMO_LOG(log::Level::Info, kLogTarget, "flushing {} documents in buffer to collection {}", n,
            collection);
  return batches.send(collection, buffer.take(), static_cast<uint32_t>(n), counted);
}

// The search documents of `ingest`: every record to the files core, those
// that are latest so far to the latest core, in batches, up to
// `RunRequest::in_flight` requests at once.
class SolrSink final : public RecordSink {
 public:
  SolrSink(const solr::Solr& solr, DatasetRun& run)
      : solr_(solr),
        seen_(run.record != nullptr ? &run.record->seen() : nullptr),
        progress_(run.progress),
        dataset_(run.dataset),
        walked_(run.walked),
        mirror_(run.request.mirror),
        cores_(run.request.cores),
        batch_size_(run.request.batch_size),
        stop_(run.control.stop),
        batches_(solr_, run.request.in_flight, run.request.commit,
                 progress_.counters() != nullptr ? &progress_.counters()->sent : nullptr) {}

  void write_ahead(const layout::MetadataView& record, std::string& out) const override {
    record.append_solr_json(out, dataset_.name);
  }

  // A full buffer is sent before the next walk result is handled. Before
  // any batch starts, the sink looks whether the run was asked to stop.
  tl::expected<bool, IngestError> before_result() override {
    if (files_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      progress_.publish();
      if (!flush(batches_, cores_.files, files_, true)) return tl::unexpected(settle());
    }
    if (latest_.size() >= batch_size_) {
      if (stop_.stop_requested()) return false;
      if (!flush(batches_, cores_.latest, latest_, false)) return tl::unexpected(settle());
    }
    return true;
  }

  tl::expected<void, IngestError> add(const ConvertedFile& file,
                                      std::optional<layout::VersionDecision> decision) override {
    std::string_view document = file.ahead();
    if (document.empty()) {
      std::string& out = files_.begin_element();
      const std::size_t begin = out.size();
      file.record().append_solr_json(out, dataset_.name);
      document = std::string_view(out).substr(begin);
    } else {
      files_.push_back(document);
    }
    if (decision != layout::VersionDecision::Older) latest_.push_back(document);
    return {};
  }

  // The end of the dataset, in this order: the last batches (unless it was
  // stopped), every request in flight awaited, then (when all succeeded and
  // nothing stopped it) the removals of what the archive no longer holds,
  // and the commits: one per core that the batches or the removals changed
  // without a commit.
  tl::expected<bool, IngestError> finish(index::WalkOutcome& walk) override {
    bool complete = !stop_.stop_requested() && flush(batches_, cores_.files, files_, true) &&
                    !stop_.stop_requested();
    if (complete) flush(batches_, cores_.latest, latest_, false);
    complete = complete && !stop_.stop_requested();
    batches_.await_all();
    // A failed or interrupted dataset removes nothing: its walk did not see
    // the whole tree, or not everything reached the index. A failed one
    // sends nothing more, not even the commits it owes: they would make its
    // partial batches visible, and to a server that does not answer they
    // cost another timeout. An interrupted one commits what it sent.
    if (batches_.update_error()) return tl::unexpected(IngestError(*batches_.update_error()));
    if (!complete || batches_.interrupted()) {
      batches_.commit_owed();
      if (batches_.commit_error()) return tl::unexpected(IngestError(*batches_.commit_error()));
      return false;
    }
    // The commits: the cores the batches changed without a commit, then those
    // the removals change, once each, after the removals.
    index::PendingCommits& commits = batches_.owed();
    const index::DatasetScope scope{solr_, dataset_, cores_, walked_};
    auto mirrored = index::mirror_archive(scope, mirror_, seen_, walk, commits, mirrored_);
    // A removal that failed leaves the batches' commits owed all the same.
    auto committed = commits.commit_all(solr_);
    // A stop during the removals or the commits cut them short; the dataset
    // is interrupted, not failed.
    if (!mirrored) {
      if (mirrored.error().interrupted()) return false;
      return tl::unexpected(IngestError(std::move(mirrored.error())));
    }
    if (!committed) {
      if (committed.error().interrupted()) return false;
      return tl::unexpected(IngestError(std::move(committed.error())));
    }
    return true;
  }

  std::optional<IngestError> abandon(bool failed) override {
    batches_.await_all();
    if (batches_.update_error()) return IngestError(*batches_.update_error());
    if (!failed) batches_.commit_owed();
    return std::nullopt;
  }

  uint32_t sent() const override { return batches_.sent(); }
  index::MirrorCounts mirrored() const override { return mirrored_; }

 private:
  // After a failed batch: every request in flight awaited, nothing more
  // sent (no commit either); the failure of the earliest-started batch that
  // failed.
  IngestError settle() {
    batches_.await_all();
    return IngestError(*batches_.update_error());
  }

  const solr::Solr solr_;  // the dataset's own copy of the handle
  const record::SeenDirs* const seen_;  // after an incremental walk: what it read
  ProgressFeed& progress_;
  const layout::Dataset dataset_;
  const std::string walked_;  // where the walk started
  const index::MirrorOptions mirror_;
  const index::Cores cores_;
  const uint64_t batch_size_;
  const std::stop_token stop_;
  index::BatchSender batches_;
  Buffer files_;
  Buffer latest_;
  index::MirrorCounts mirrored_;  // what the end of the dataset removed and put back
};

// Where `ingest --incremental` keeps the dataset's record, and what names it.
record::RecordOptions record_options(const RunRequest& request) {
  record::RecordOptions options;
  options.state_dir = request.incremental->state_dir;
  options.full = request.incremental->full;
  options.solr_site = request.incremental->solr_site;
  options.files_core = request.cores.files;
  options.latest_core = request.cores.latest;
  options.wall_clock = request.incremental->wall_clock;
  return options;
}

}  // namespace

std::vector<log::Field> SolrDestination::span_fields(const DatasetRun& run) const {
  return {{"dataset", log::debug_str(run.dataset.name)},
          {"batch_size", log::debug_value(run.request.batch_size)}};
}

tl::expected<std::unique_ptr<RecordSink>, IngestError> SolrDestination::open(DatasetRun& run) {
  // The record of the last run is taken up inside the dataset's span, so
  // that what it logs names the dataset.
  if (run.request.incremental) {
    std::call_once(listed_, [&] {
      // A directory that cannot be opened fails every dataset's record as it opens it.
      if (auto dir = record::StateDir::open(run.request.incremental->state_dir)) {
        temporaries_ = record::TemporaryNames::list(*dir);
      }
    });
    record::RecordOptions options = record_options(run.request);
    if (temporaries_) options.temporaries = &*temporaries_;
    const index::SolrCounter counter(solr_, run.dataset.name, run.request.cores);
    auto opened = record::DatasetState::open(counter, run.dataset, run.walked, options);
    if (!opened) return tl::unexpected(IngestError::state_record(opened.error().message()));
    run.record = std::move(*opened);
  }
  return std::make_unique<SolrSink>(solr_, run);
}

void SolrDestination::close(DatasetRun& run, tl::expected<DatasetReport, IngestError>& report) {
  if (run.record == nullptr) return;
  // Only a dataset whose batches and commits all succeeded after a whole
  // walk replaces its record: any other end leaves the last one's
  // directories.
  const index::SolrCounter counter(solr_, run.dataset.name, run.request.cores);
  // A record that could not be written is a warning, and the report of a
  // dataset that did not fail says so too.
  const auto not_written = [&report](const record::RecordError& error) {
    log::emit(log::Level::Warn, kLogTarget, log::shown(error.message()));
    if (report) report->record_error = error.message();
  };
  if (report && !report->interrupted) {
    if (auto saved = run.record->save(counter); !saved) not_written(saved.error());
  } else if (!run.control.grace_over.stop_requested()) {
    if (auto recounted = run.record->recount(counter); !recounted) not_written(recounted.error());
  } else {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "the grace after the stop is over: the record of the last run stays as it was");
  }
  if (report) report->incremental = run.record->report();
}

}  // namespace tesmo::engine
