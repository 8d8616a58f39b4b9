#include "tesmo/record/dataset_state.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

namespace {

// Whether one of the two directories lies at or below the other: the
// counts of the one change with a run from the other.
bool overlap(std::string_view a, std::string_view b) { return path::encloses(a, b) || path::encloses(b, a); }

// The Solr site and its cores, which name a record beside its dataset.
std::string site_of(const RecordOptions& options) {
  return fmt::format("{}\nfiles {}\nlatest {}", options.solr_site, options.files_core, options.latest_core);
}

// What names a record: everything that changes what a run sends to which
// cores of which site.
std::string key_of(const layout::Dataset& dataset, const RecordOptions& options) {
  const std::string layout = dataset.debug();
  const XXH128_hash_t digest = XXH3_128bits(layout.data(), layout.size());
  return fmt::format("revision {}\ndataset {:016x}{:016x}\nsolr {}", layout::kSendRevision, digest.high64,
                     digest.low64, site_of(options));
}

// A record whose only content is its run's start, taken now.
StateRecord started_now(const RecordOptions& options) {
  StateRecord record;
  record.started_ns = options.wall_clock();
  return record;
}

}  // namespace

int64_t system_wall_clock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The directories of the last run's record that `stat` finds as it left them.
class DatasetState::Trusted final : public walk::KnownDirs {
 public:
  explicit Trusted(const StateRecord& last) : last_(last) {}
  const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                    const walk::DirStat& now) const override {
    const auto found = last_.dirs.find(path);
    if (found == last_.dirs.end() || !unchanged(last_, found->second, now)) return nullptr;
    return &found->second.subdirs;
  }

 private:
  const StateRecord& last_;
};

DatasetState::DatasetState(StateDir dir, std::string name, RecordLock lock, const RecordOptions& options)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      path_(dir_.path_of(name_)),
      lock_(std::move(lock)),
      files_core_(options.files_core),
      latest_core_(options.latest_core),
      // Taken before anything is read: every directory is read after it.
      next_(started_now(options)),
      tally_(last_, next_.started_ns) {}

DatasetState::~DatasetState() = default;

tl::expected<std::unique_ptr<DatasetState>, RecordError> DatasetState::open(const CoreCounter& counter,
                                                                            const layout::Dataset& dataset,
                                                                            const std::string& walked,
                                                                            const RecordOptions& options) {
  auto dir = StateDir::open(options.state_dir);
  if (!dir) return tl::unexpected(std::move(dir.error()));
  std::string name = record_file_name(dataset.name, site_of(options));
  auto lock = RecordLock::take(*dir, name);
  if (!lock) return tl::unexpected(std::move(lock.error()));
  // Held, the lock says that no run is writing the record now.
  const StaleTemporaries stale = options.temporaries != nullptr
                                     ? lock->remove_stale_temporaries(*dir, *options.temporaries)
                                     : lock->remove_stale_temporaries(*dir);
  for (const std::string& removed : stale.removed) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "removed {}, a temporary file of the record that an earlier run left", removed);
  }
  for (const StaleTemporaries::Kept& kept : stale.kept) {
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "left {} alone, which has the name of a temporary file of the record: {}", kept.path,
              kept.why);
  }

  std::unique_ptr<DatasetState> state(
      new DatasetState(std::move(*dir), std::move(name), std::move(*lock), options));
  state->dataset_name_ = dataset.name;
  state->walked_ = walked;
  state->next_.key = key_of(dataset, options);
  state->next_.dataset = dataset.name;

  auto last = read_record(state->dir_, state->name_);
  if (!last) {
    switch (last.error().kind()) {
      case RecordError::Kind::Missing:
        state->walk_in_full("no record of an earlier run");
        TESMO_LOG(log::Level::Info, kLogTarget,
                  "no record of an earlier run at {}: walking the dataset in full", state->path_);
        return state;
      case RecordError::Kind::Refused:
        // Something else stands in its place: neither read nor replaced.
        return tl::unexpected(std::move(last.error()));
      default:
        break;
    }
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "cannot read the record {} of the last run, walking the dataset in full: {}", state->path_,
              last.error().message());
    state->walk_in_full("the record cannot be read");
    return state;
  }
  if (last->key != state->next_.key) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "the record {} was made for another configuration or revision: walking the dataset "
              "in full",
              state->path_);
    state->walk_in_full("the record was made for another configuration");
    return state;
  }
  state->last_ = std::move(*last);
  if (options.full) {
    state->walk_in_full("--full");
    return state;
  }
  state->decide_trust(counter);
  return state;
}

void DatasetState::decide_trust(const CoreCounter& counter) {
  // The counts the record holds for the walked directory, and for the
  // directories above and below it, must still be what the cores hold: a
  // hand-made deletion, a lost index or another program's documents would
  // otherwise stay unrepaired below unchanged directories.
  bool walked_counted = false;
  for (const auto& [prefix, recorded] : last_.counts) {
    if (!overlap(prefix, walked_)) continue;
    auto now = counter.count(prefix);
    if (!now) {
      TESMO_LOG(log::Level::Warn, kLogTarget,
                "cannot count the documents of dataset {} under {}, walking the dataset in full: {}",
                dataset_name_, prefix, now.error());
      walk_in_full("the cores could not be counted");
      return;
    }
    if (*now == recorded) {
      if (prefix == walked_) walked_counted = true;
      verified_counts_.push_back(prefix);
      continue;
    }
    if (prefix != walked_) continue;
    const bool files_differ = now->files != recorded.files;
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "collection {} holds {} documents of dataset {} under {}, but the record of the last "
              "run says {}: walking the dataset in full",
              files_differ ? files_core_ : latest_core_, files_differ ? now->files : now->latest,
              dataset_name_, walked_, files_differ ? recorded.files : recorded.latest);
    walk_in_full("the cores hold other counts than the record");
    return;
  }
  if (!walked_counted) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "the record {} has no counts for {}: walking the dataset in full", path_, walked_);
    walk_in_full("the record has no counts for this directory");
    return;
  }
  trusted_ = true;
  trusted_dirs_ = std::make_unique<Trusted>(last_);
}

const walk::KnownDirs* DatasetState::known() const { return trusted_dirs_.get(); }

IncrementalReport DatasetState::report() const {
  return IncrementalReport{tally_.unchanged_dirs(), tally_.unchanged_files(), full_walk_};
}

tl::expected<void, RecordError> DatasetState::save(const CoreCounter& counter) {
  // The counts: the walked directory's, and those of the last run above or
  // below it that held at the start; the others are dropped, so that a run
  // from there walks in full.
  std::map<std::string, CoreCounts> counts;
  for (const auto& [prefix, recorded] : last_.counts) {
    if (!overlap(prefix, walked_)) counts.emplace(prefix, recorded);
  }
  std::vector<std::string> recount = {walked_};
  for (const std::string& prefix : verified_counts_) {
    if (prefix != walked_) recount.push_back(prefix);
  }
  for (const std::string& prefix : recount) {
    auto now = counter.count(prefix);
    if (!now) return tl::unexpected(RecordError::uncounted(dataset_name_, prefix, std::move(now.error()), path_));
    counts[prefix] = *now;
  }
  // A walk that found every directory as recorded, with the cores as
  // recorded, leaves the record as it is: nothing to write.
  if (!tally_.any_read() && !tally_.changed() && counts == last_.counts) {
    TESMO_LOG(log::Level::Debug, kLogTarget, "the record {} holds as it is", path_);
    return {};
  }
  next_.counts = std::move(counts);
  next_.dirs = tally_.take_dirs();

  // The directories outside the walked one, and those below unmounted file
  // systems, as the last run found them.
  const std::vector<std::string>& kept_subtrees = tally_.kept_subtrees();
  for (auto& entry : last_.dirs) {
    const std::string& dir = entry.first;
    const bool kept = std::any_of(kept_subtrees.begin(), kept_subtrees.end(),
                                  [&](const std::string& top) { return path::is_below(top, dir); });
    if (kept || !path::encloses(walked_, dir)) next_.dirs.try_emplace(dir, std::move(entry.second));
  }
  last_.dirs.clear();
  if (auto written = write_record(dir_, name_, next_); !written) {
    return tl::unexpected(RecordError::not_replaced(path_, std::move(written.error())));
  }
  return {};
}

tl::expected<void, RecordError> DatasetState::recount(const CoreCounter& counter) {
  // A run that walked in full because the counts did not hold must not
  // make them hold: the next run walks in full again.
  if (!trusted_) return {};
  StateRecord kept = std::move(last_);
  last_ = StateRecord{};
  for (const std::string& prefix : verified_counts_) {
    auto now = counter.count(prefix);
    if (!now) return {};  // the record stays as it is
    kept.counts[prefix] = *now;
  }
  if (auto written = write_record(dir_, name_, kept); !written) {
    return tl::unexpected(RecordError::not_recounted(path_, std::move(written.error())));
  }
  return {};
}

}  // namespace tesmo::record
