#include "tesmo/engine/worker.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/text.h"
#include "log_target.h"
#include "tesmo/engine/walk_feed.h"
#include "tesmo/index/walk_outcome.h"

namespace tesmo::engine {

namespace {

// Logs the warning of a skip, with its cause when it has one.
void warn_skip(const std::string& message, const std::string& cause) {
  if (cause.empty()) {
    log::emit(log::Level::Warn, kLogTarget, message);
  } else {
    log::emit(log::Level::Warn, kLogTarget, message, {{"cause", log::debug_str(cause)}});
  }
}

// The walk of one dataset into its sink.
class Worker {
 public:
  Worker(DatasetRun& run, RecordSink& sink)
      : run_(run), sink_(sink), tally_(run.record != nullptr ? &run.record->tally() : nullptr) {}

  tl::expected<DatasetReport, IngestError> walk(std::string_view span_name, std::vector<log::Field> fields) {
    const std::unique_ptr<WalkFeed> feed = walkdir_channel(run_, sink_, span_name, std::move(fields));
    const auto start = std::chrono::steady_clock::now();
    // A stop wakes the worker while it waits for the walk.
    const std::stop_callback wake(run_.control.stop, [&feed] { feed->close(); });
    bool interrupted = false;
    while (WalkItem* item = feed->recv()) {
      auto ready = sink_.before_result();
      if (!ready) return tl::unexpected(std::move(ready.error()));
      if ((interrupted = !*ready)) break;
      const auto* error = std::get_if<walk::WalkError>(&item->result);
      auto handled = error != nullptr ? on_error(*error) : on_entry(*item, *feed);
      if (!handled) return tl::unexpected(std::move(handled.error()));
    }
    run_.progress.publish();
    // The stream also ends early when a stop closed it.
    interrupted = interrupted || run_.control.stop.stop_requested();
    if (!interrupted && tally_ != nullptr) tally_->end_walk();
    if (!interrupted) {
      auto done = sink_.finish(outcome_);
      if (!done) return tl::unexpected(std::move(done.error()));
      interrupted = !*done;
    } else if (auto earlier = sink_.abandon(false)) {
      return tl::unexpected(std::move(*earlier));
    }
    const auto time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return DatasetReport{run_.dataset, sink_.sent(), skipped_, time, skipped_by_reason_, interrupted};
  }

 private:
  void count_skip(layout::SkipReason reason) {
    ++skipped_;
    ++skipped_by_reason_[reason];
    run_.progress.skipped();
  }

  // A walk error: a skipped entry, or the dataset's failure.
  tl::expected<void, IngestError> on_error(const walk::WalkError& error) {
    // A start path that cannot be read (a typo in the root, a data
    // directory that does not exist) fails the dataset, whatever the
    // error: skipping it would report an empty success. Below the start,
    // missing, unreadable and over-long entries and link loops are skipped.
    const bool at_start = error.kind() == walk::WalkError::Kind::Io && error.path() == run_.walked;
    if (const auto reason = error.skip_reason(); !at_start && reason) {
      warn_skip(error.skip_warning(), error.cause());
      outcome_.skipped.add(error.path());
      count_skip(*reason);
      if (tally_ != nullptr) tally_->incomplete(error.path());
      return {};
    }
    // What is under way is settled first; a batch that failed before the
    // walk did is the failure met first.
    if (auto earlier = sink_.abandon(true)) return tl::unexpected(std::move(*earlier));
    return tl::unexpected(IngestError::walk_directory(error.message()));
  }

  // A walked entry: a directory for the record, or a file for the sink.
  tl::expected<void, IngestError> on_entry(WalkItem& item, const WalkFeed& feed) {
    const walk::WalkEntry& entry = std::get<walk::WalkEntry>(item.result);
    if (tally_ != nullptr) run_.progress.unchanged(tally_->entry(entry));
    if (!entry.is_file) return {};
    TESMO_LOG(log::Level::Trace, kLogTarget, "checking path: '{}'", text::lossy_utf8(entry.path));
    const AheadFile& file = item.file;
    switch (file.state) {
      case AheadFile::State::Unconverted: return convert_here(entry.path);
      case AheadFile::State::Skipped: return on_skip(*file.skip, entry.path);
      case AheadFile::State::Converted: break;
    }
    on_record();
    const ConvertedFile converted(feed.record_path_of(item), feed.ahead_of(item), run_.dataset, scratch_);
    std::optional<layout::VersionDecision> decision;
    if (file.versioned) decision = decide_latest(converted, file.digest, feed.version_of(item));
    return add(converted, decision);
  }

  // A file that was not converted ahead, converted here (opening it when
  // its attributes are not cached).
  tl::expected<void, IngestError> convert_here(const std::string& path) {
    layout::FileView viewed = layout::view_file(run_.dataset, path, view_);
    if (const auto* skip = std::get_if<layout::FileSkip>(&viewed)) return on_skip(*skip, path);
    // A conversion that may open files never leaves a file unconverted.
    std::string record_path;
    if (!record_path_is(view_, path)) record_path = view_.path();
    const ConvertedFile converted(record_path.empty() ? std::string_view(path) : record_path, view_);
    on_record();
    std::optional<layout::VersionDecision> decision;
    if (const std::optional<std::string_view> version = view_.version()) {
      decision = decide_latest(converted, view_.identity_digest(), *version);
    }
    return add(converted, decision);
  }

  tl::expected<void, IngestError> on_skip(const layout::FileSkip& skip, const std::string& path) {
    warn_skip(skip.message, skip.cause);
    count_skip(skip.reason);
    // Attributes that could not be read may be readable next time; the
    // other reasons stay as long as the path and the layout do.
    if (tally_ != nullptr && skip.reason == layout::SkipReason::NetcdfAttributes) tally_->incomplete(path);
    return {};
  }

  void on_record() {
    run_.progress.seen();
    if (tally_ != nullptr) tally_->document();
  }

  // Offers the version of a versioned record, whose identity's digest is
  // `digest`, to the walk's latest versions.
  layout::VersionDecision decide_latest(const ConvertedFile& file, const layout::IdentityDigest& digest,
                                        std::string_view version) {
    layout::LatestVersions& latest = outcome_.latest_versions;
    // The fields of a new identity, while the map keeps them: only then is
    // the record asked for (a file converted ahead is converted again).
    const layout::IdentityFields* fields = nullptr;
    if (latest.keeps_identity_fields() && !latest.newest(digest)) fields = &file.record().fields();
    const layout::VersionDecision decision = latest.offer(digest, version, fields);
    switch (decision) {
      case layout::VersionDecision::New:
        TESMO_LOG(log::Level::Trace, kLogTarget,
                  "found new unversioned id {}, submitting version {} to latest",
                  file.record().unversioned_identifier(), version);
        break;
      case layout::VersionDecision::Equal:
      case layout::VersionDecision::Older:
        break;
      case layout::VersionDecision::Newer:
        TESMO_LOG(log::Level::Warn, kLogTarget,
                  "{} has a higher version than has already been seen for this identifier, "
                  "latest core may not contain the correct files",
                  file.path());
        outcome_.replaced = true;
        break;
    }
    return decision;
  }

  // Hands a record to the sink; `decision` is nullopt for a record without
  // a version, which goes to latest.
  tl::expected<void, IngestError> add(const ConvertedFile& file,
                                      std::optional<layout::VersionDecision> decision) {
    if (decision != layout::VersionDecision::Older) ++outcome_.sent_to_latest;
    return sink_.add(file, decision);
  }

  DatasetRun& run_;
  RecordSink& sink_;
  record::WalkTally* const tally_;  // with the dataset's record
  layout::MetadataView view_;     // the record of a file converted here
  layout::MetadataView scratch_;  // the record of a file converted ahead, when asked for
  index::WalkOutcome outcome_;
  uint32_t skipped_ = 0;
  layout::SkippedByReason skipped_by_reason_;
};

}  // namespace

tl::expected<DatasetReport, IngestError> run_dataset(DatasetRun& run, Destination& destination) {
  const std::string span_name(destination.span_name());
  std::vector<log::Field> fields = destination.span_fields(run);
  log::Span span(log::Level::Info, span_name, fields);
  // The sink outlives the walk, whose conversions may use it.
  auto sink = destination.open(run);
  if (!sink) return tl::unexpected(std::move(sink.error()));
  auto report = Worker(run, **sink).walk(span_name, std::move(fields));
  // What the dataset's end removed from the index; a failed dataset's
  // report also says how much of it the sink took before the failure.
  if (report) {
    report->mirrored = (*sink)->mirrored();
  } else {
    report.error().set_accepted((*sink)->sent());
    report.error().set_mirrored((*sink)->mirrored());
  }
  destination.close(run, report);
  return report;
}

tl::expected<DatasetReport, IngestError> run_dataset(layout::Dataset dataset, std::optional<std::string> start,
                                                     const RunRequest& request, const IngestControl& control,
                                                     RunThreads* threads, Destination& destination) {
  std::unique_ptr<RunThreads> own_threads;
  if (threads == nullptr) {
    own_threads = std::make_unique<RunThreads>(request.walk_threads);
    threads = own_threads.get();
  }
  std::string walked = start ? std::move(*start) : dataset.root();
  DatasetRun run(0, std::move(dataset), std::move(walked), request, control, *threads);
  return run_dataset(run, destination);
}

}  // namespace tesmo::engine
