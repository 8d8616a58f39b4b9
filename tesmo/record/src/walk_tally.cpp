#include "tesmo/record/walk_tally.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

uint64_t WalkTally::entry(const walk::WalkEntry& entry) {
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
    ++unchanged_dirs_;
    unchanged_files_ += frame.record.files;
    return frame.record.files;
  }
  frame.record.stat = *entry.dir;
  any_read_ = true;
  return 0;
}

void WalkTally::document() {
  if (!frames_.empty()) ++frames_.back().record.docs;
}

void WalkTally::incomplete(std::string_view path) {
  // The entry's own frame when it is a directory the walk entered, else
  // the directory that lists it.
  while (!frames_.empty() && frames_.back().path != path && !path::is_below(frames_.back().path, path)) {
    finish_frame();
  }
  if (!frames_.empty()) frames_.back().record.complete = false;
  changed_ = true;
}

void WalkTally::end_walk() {
  while (!frames_.empty()) finish_frame();
}

void WalkTally::pop_to_parent(std::string_view path) {
  while (!frames_.empty() && !path::is_below(frames_.back().path, path)) finish_frame();
}

void WalkTally::finish_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  DirRecord& record = frame.record;
  record.walked = frame.unchanged ? DirRecord::Walked::Unchanged : DirRecord::Walked::Read;
  // Changed within a tick of this run's start, it may change again unseen
  // in that tick. Marked here rather than judged by the record's start
  // when it is read, since a later run from another directory keeps this
  // entry under its own, later start.
  if (!frame.unchanged &&
      std::max(record.stat.mtime_ns, record.stat.ctime_ns) >= started_ns_ - kTimestampGranularityNs) {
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
      TESMO_LOG(log::Level::Warn, kLogTarget,
                "{} was a mount point at the last run and is now an empty directory on the file "
                "system above it: it may be an unmounted file system, and nothing below it is "
                "pruned",
                frame.path);
      DirRecord kept = last->second;
      kept.walked = DirRecord::Walked::Unmounted;
      dirs_.insert_or_assign(frame.path, std::move(kept));
      kept_subtrees_.push_back(frame.path);
      changed_ = true;
      return;
    }
  }
  dirs_.insert_or_assign(std::move(frame.path), std::move(record));
}

std::optional<SeenDirs::Seen> WalkTally::seen(std::string_view dir) const {
  const auto found = dirs_.find(std::string(dir));
  if (found == dirs_.end()) return std::nullopt;
  switch (found->second.walked) {
    case DirRecord::Walked::No: return std::nullopt;
    case DirRecord::Walked::Read: return Seen::Read;
    case DirRecord::Walked::Unchanged: return Seen::Unchanged;
    case DirRecord::Walked::Unmounted: return Seen::Unmounted;
  }
  return std::nullopt;
}

std::vector<std::string> WalkTally::read_tops(std::string_view walked) const {
  const auto read = [&](std::string_view dir) {
    const auto found = dirs_.find(std::string(dir));
    return found != dirs_.end() && (found->second.walked == DirRecord::Walked::Read ||
                                         found->second.walked == DirRecord::Walked::Unmounted);
  };
  if (read(walked)) return {};
  std::vector<std::string> tops;
  for (const auto& [dir, record] : dirs_) {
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

}  // namespace tesmo::record
