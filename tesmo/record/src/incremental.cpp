#include "tesmo/record/incremental.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/os_error.h"
#include "tesmo/layout/metadata.h"
#include "tesmo/index/queries.h"
#include "base/path.h"

namespace tesmo::record {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";

// Whether one of the two directories lies at or below the other: the
// counts of the one change with a run from the other.
bool overlap(std::string_view a, std::string_view b) { return path::encloses(a, b) || path::encloses(b, a); }

// What names a record: everything that changes what a run sends to which
// cores of which site.
std::string key_of(const layout::Dataset& dataset, const engine::RunRequest& request) {
  const std::string layout = dataset.debug();
  const XXH128_hash_t digest = XXH3_128bits(layout.data(), layout.size());
  return fmt::format("revision {}\ndataset {:016x}{:016x}\nsolr {}\nfiles {}\nlatest {}",
                     layout::kSendRevision, digest.high64, digest.low64, request.incremental->solr_site,
                     request.cores.files, request.cores.latest);
}

int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

tl::expected<std::unique_ptr<DatasetRecord>, engine::IngestError> DatasetRecord::open(
    const solr::Solr& solr, const layout::Dataset& dataset, const std::string& walked,
    const engine::RunRequest& request) {
  const engine::IncrementalOptions& options = *request.incremental;
  const std::string site = fmt::format("{}\nfiles {}\nlatest {}", options.solr_site,
                                       request.cores.files, request.cores.latest);
  auto dir = StateDir::open(options.state_dir);
  if (!dir) return tl::unexpected(engine::IngestError::state_record(std::move(dir.error())));
  std::string name = record_file_name(dataset.name, site);
  auto lock = RecordLock::take(*dir, name);
  if (!lock) return tl::unexpected(engine::IngestError::state_record(std::move(lock.error())));
  // Held, the lock says that no run is writing the record now.
  const StaleTemporaries stale = lock->remove_stale_temporaries(*dir);
  for (const std::string& removed : stale.removed) {
    TESMO_LOG(log::Level::Info, kTarget,
              "removed {}, a temporary file of the record that an earlier run left", removed);
  }
  for (const StaleTemporaries::Kept& kept : stale.kept) {
    TESMO_LOG(log::Level::Warn, kTarget,
              "left {} alone, which has the name of a temporary file of the record: {}", kept.path,
              kept.why);
  }

  std::unique_ptr<DatasetRecord> record(
      new DatasetRecord(std::move(*dir), std::move(name), std::move(*lock)));
  DatasetRecord& r = *record;
  r.dataset_name_ = dataset.name;
  r.walked_ = walked;
  r.files_collection_ = request.cores.files;
  r.latest_collection_ = request.cores.latest;
  r.next_.key = key_of(dataset, request);
  r.next_.dataset = dataset.name;
  // Taken before anything is read: every directory is read after it.
  r.next_.started_ns = wall_clock_ns();

  auto last = read_record(r.dir_, r.name_);
  if (!last) {
    switch (last.error().kind) {
      case RecordError::Kind::Missing:
        r.walk_in_full("no record of an earlier run");
        TESMO_LOG(log::Level::Info, kTarget,
                  "no record of an earlier run at {}: walking the dataset in full", r.path_);
        return record;
      case RecordError::Kind::Refused:
        // Something else stands in its place: neither read nor replaced.
        return tl::unexpected(engine::IngestError::state_record(std::move(last.error().message)));
      case RecordError::Kind::Unreadable:
        break;
    }
    TESMO_LOG(log::Level::Warn, kTarget,
              "cannot read the record {} of the last run, walking the dataset in full: {}", r.path_,
              last.error().message);
    r.walk_in_full("the record cannot be read");
    return record;
  }
  if (last->key != r.next_.key) {
    TESMO_LOG(log::Level::Info, kTarget,
              "the record {} was made for another configuration or revision: walking the dataset "
              "in full",
              r.path_);
    r.walk_in_full("the record was made for another configuration");
    return record;
  }
  r.last_ = std::move(*last);
  if (options.full) {
    r.walk_in_full("--full");
    return record;
  }

  // The counts the record holds for the walked directory, and for the
  // directories above and below it, must still be what the cores hold: a
  // hand-made deletion, a lost index or another program's documents would
  // otherwise stay unrepaired below unchanged directories.
  bool walked_counted = false;
  for (const auto& [prefix, recorded] : r.last_.counts) {
    if (!overlap(prefix, walked)) continue;
    auto now = r.count(solr, prefix);
    if (!now) {
      TESMO_LOG(log::Level::Warn, kTarget,
                "cannot count the documents of dataset {} under {}, walking the dataset in full: {}",
                dataset.name, prefix, now.error());
      r.walk_in_full("the cores could not be counted");
      return record;
    }
    if (*now == recorded) {
      if (prefix == walked) walked_counted = true;
      r.verified_counts_.push_back(prefix);
      continue;
    }
    if (prefix != walked) continue;
    const bool files_differ = now->files != recorded.files;
    TESMO_LOG(log::Level::Warn, kTarget,
              "collection {} holds {} documents of dataset {} under {}, but the record of the last "
              "run says {}: walking the dataset in full",
              files_differ ? r.files_collection_ : r.latest_collection_,
              files_differ ? now->files : now->latest, dataset.name, walked,
              files_differ ? recorded.files : recorded.latest);
    r.walk_in_full("the cores hold other counts than the record");
    return record;
  }
  if (!walked_counted) {
    TESMO_LOG(log::Level::Info, kTarget,
              "the record {} has no counts for {}: walking the dataset in full", r.path_, walked);
    r.walk_in_full("the record has no counts for this directory");
    return record;
  }
  r.trusted_ = true;
  return record;
}

tl::expected<CoreCounts, std::string> DatasetRecord::count(const solr::Solr& solr,
                                                           const std::string& prefix) const {
  const std::string q = index::dataset_query(dataset_name_, prefix);
  CoreCounts counts;
  for (const std::string* core : {&files_collection_, &latest_collection_}) {
    auto page = solr.read_page(*core, q, {"file"}, solr::kFirstCursor, 0);
    if (!page) return tl::unexpected(page.error().message());
    (core == &files_collection_ ? counts.files : counts.latest) = page->num_found;
  }
  return counts;
}

const std::vector<std::string>* DatasetRecord::unchanged_subdirs(const std::string& path,
                                                                 const walk::DirStat& now) const {
  if (!trusted_) return nullptr;
  const auto found = last_.dirs.find(path);
  if (found == last_.dirs.end() || !unchanged(last_, found->second, now)) return nullptr;
  return &found->second.subdirs;
}

uint64_t DatasetRecord::entry(const walk::WalkEntry& entry) {
  pop_to_parent(entry.path);
  Frame* parent = frames_.empty() ? nullptr : &frames_.back();
  if (parent != nullptr) parent->entries = true;
  if (!entry.dir) {
    if (entry.is_file && parent != nullptr) ++parent->record.files;
    return 0;
  }
  if (parent != nullptr && !parent->unchanged) {
    parent->record.subdirs.emplace_back(path::file_name(entry.path));
  }
  Frame& frame = frames_.emplace_back();
  frame.path = entry.path;
  frame.unchanged = entry.unchanged;
  if (entry.unchanged) {
    // The walker found it unchanged from the last run's record, which has it.
    frame.record = last_.dirs.at(entry.path);
    ++report_.unchanged_dirs;
    report_.unchanged_files += frame.record.files;
    return frame.record.files;
  }
  frame.record.stat = *entry.dir;
  any_read_ = true;
  return 0;
}

void DatasetRecord::document() {
  if (!frames_.empty()) ++frames_.back().record.docs;
}

void DatasetRecord::incomplete(std::string_view path) {
  // The entry's own frame when it is a directory the walk entered, else
  // the directory that lists it.
  while (!frames_.empty() && frames_.back().path != path && !path::is_below(frames_.back().path, path)) {
    finish_frame();
  }
  if (!frames_.empty()) frames_.back().record.complete = false;
  changed_ = true;
}

void DatasetRecord::end_walk() {
  while (!frames_.empty()) finish_frame();
}

void DatasetRecord::pop_to_parent(std::string_view path) {
  while (!frames_.empty() && !path::is_below(frames_.back().path, path)) finish_frame();
}

void DatasetRecord::finish_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  DirRecord& record = frame.record;
  record.walked = frame.unchanged ? DirRecord::Walked::Unchanged : DirRecord::Walked::Read;
  // Changed within a tick of this run's start, it may change again unseen
  // in that tick. Marked here rather than judged by the record's start
  // when it is read, since a later run from another directory keeps this
  // entry under its own, later start.
  if (!frame.unchanged &&
      std::max(record.stat.mtime_ns, record.stat.ctime_ns) >= next_.started_ns - kTimestampGranularityNs) {
    record.complete = false;
  }
  // A mount point of the last run (a directory on another device than its
  // parent) that is now empty on its parent's device: its file system is
  // not mounted. The last run's record of it and of what lay below it is
  // kept, so that every run finds it so until it is mounted again.
  if (!frame.unchanged && !frame.entries && !frames_.empty()) {
    const auto last = last_.dirs.find(frame.path);
    const auto last_parent = last_.dirs.find(std::string(path::parent_of(frame.path)));
    if (last != last_.dirs.end() && last_parent != last_.dirs.end() &&
        last->second.stat.dev != last_parent->second.stat.dev &&
        record.stat.dev == frames_.back().record.stat.dev) {
      TESMO_LOG(log::Level::Warn, kTarget,
                "{} was a mount point at the last run and is now an empty directory on the file "
                "system above it: it may be an unmounted file system, and nothing below it is "
                "pruned",
                frame.path);
      DirRecord kept = last->second;
      kept.walked = DirRecord::Walked::Unmounted;
      next_.dirs.insert_or_assign(frame.path, std::move(kept));
      kept_subtrees_.push_back(frame.path);
      changed_ = true;
      return;
    }
  }
  next_.dirs.insert_or_assign(std::move(frame.path), std::move(record));
}

std::optional<SeenDirs::Seen> DatasetRecord::seen(std::string_view dir) const {
  const auto found = next_.dirs.find(std::string(dir));
  if (found == next_.dirs.end()) return std::nullopt;
  switch (found->second.walked) {
    case DirRecord::Walked::No: return std::nullopt;
    case DirRecord::Walked::Read: return Seen::Read;
    case DirRecord::Walked::Unchanged: return Seen::Unchanged;
    case DirRecord::Walked::Unmounted: return Seen::Unmounted;
  }
  return std::nullopt;
}

std::vector<std::string> DatasetRecord::read_tops(std::string_view walked) const {
  const auto read = [&](std::string_view dir) {
    const auto found = next_.dirs.find(std::string(dir));
    return found != next_.dirs.end() && (found->second.walked == DirRecord::Walked::Read ||
                                         found->second.walked == DirRecord::Walked::Unmounted);
  };
  if (read(walked)) return {};
  std::vector<std::string> tops;
  for (const auto& [dir, record] : next_.dirs) {
    if (record.walked != DirRecord::Walked::Read && record.walked != DirRecord::Walked::Unmounted) continue;
    if (!read(path::parent_of(dir))) tops.push_back(dir);
  }
  // A read directory below an unchanged one below a read one: the upper
  // one's documents include it.
  const std::unordered_set<std::string> all(tops.begin(), tops.end());
  std::vector<std::string> outermost;
  for (std::string& top : tops) {
    // The walked directory itself was not read: only the ancestors below it count.
    bool inside = false;
    for (std::string_view up = path::parent_of(top); !inside && path::is_below(walked, up); up = path::parent_of(up)) {
      inside = all.contains(std::string(up));
    }
    if (!inside) outermost.push_back(std::move(top));
  }
  std::sort(outermost.begin(), outermost.end());
  return outermost;
}

void DatasetRecord::save(const solr::Solr& solr) {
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
    auto now = count(solr, prefix);
    if (!now) {
      TESMO_LOG(log::Level::Warn, kTarget,
                "cannot count the documents of dataset {} under {}: {}; the record {} of the last "
                "run stays",
                dataset_name_, prefix, now.error(), path_);
      return;
    }
    counts[prefix] = *now;
  }
  // A walk that found every directory as recorded, with the cores as
  // recorded, leaves the record as it is: nothing to write.
  if (!any_read_ && !changed_ && counts == last_.counts) {
    TESMO_LOG(log::Level::Debug, kTarget, "the record {} holds as it is", path_);
    return;
  }
  next_.counts = std::move(counts);

  // The directories outside the walked one, and those below unmounted file
  // systems, as the last run found them.
  for (auto& entry : last_.dirs) {
    const std::string& dir = entry.first;
    const bool kept = std::any_of(kept_subtrees_.begin(), kept_subtrees_.end(),
                                  [&](const std::string& top) { return path::is_below(top, dir); });
    if (kept || !path::encloses(walked_, dir)) next_.dirs.try_emplace(dir, std::move(entry.second));
  }
  last_.dirs.clear();
  if (auto written = write_record(dir_, name_, next_); !written) {
    TESMO_LOG(log::Level::Warn, kTarget,
              "cannot write the record {}: {}; the next run starts from the record of the last run",
              path_, written.error());
  }
}

void DatasetRecord::recount(const solr::Solr& solr) {
  // A run that walked in full because the counts did not hold must not
  // make them hold: the next run walks in full again.
  if (!trusted_) return;
  StateRecord kept = std::move(last_);
  last_ = StateRecord{};
  for (const std::string& prefix : verified_counts_) {
    auto now = count(solr, prefix);
    if (!now) return;  // the record stays as it is
    kept.counts[prefix] = *now;
  }
  if (auto written = write_record(dir_, name_, kept); !written) {
    TESMO_LOG(log::Level::Warn, kTarget, "cannot write the record {}: {}", path_, written.error());
  }
}

}  // namespace tesmo::record

namespace tesmo::engine {

std::optional<std::string> read_state_record_dataset(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  auto dir = record::StateDir::open(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  if (!dir) return std::nullopt;
  auto header = record::read_record_header(*dir, std::string_view(path).substr(slash + 1));
  if (!header) return std::nullopt;
  return std::move(header->dataset);
}

}  // namespace tesmo::engine
