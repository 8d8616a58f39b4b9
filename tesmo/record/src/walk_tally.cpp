#include "tesmo/record/walk_tally.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

namespace {

// Until its parent's node is made, a subdirectory's entry holds the offset
// of its own node, or this for a name without a node.
constexpr uint64_t kNoNode = std::numeric_limits<uint64_t>::max();
// The tree goes to the writer in pieces of about this much.
constexpr std::size_t kWriteOut = std::size_t{1} << 16;
constexpr std::size_t kMostPieces = 4096;

}  // namespace

WalkTally::WalkTally(LastTree& last, bool trusted, std::string root, std::string walked, int64_t started_ns,
                     RecordWriter& out)
    : last_(last),
      trusted_(trusted),
      root_(std::move(root)),
      walked_(std::move(walked)),
      started_ns_(started_ns),
      out_(out) {}

uint64_t WalkTally::entry(const walk::WalkEntry& entry) {
  pop_to_parent(entry.path);
  const bool has_parent = !frames_.empty();
  bool parent_unchanged = false;
  bool parent_inside_top = false;
  if (has_parent) {
    Frame& parent = frames_.back();
    parent.entries = true;
    if (!entry.dir) {
      if (entry.is_file) ++parent.node.files;
      return 0;
    }
    parent_unchanged = parent.unchanged;
    parent_inside_top = parent.inside_top;
  } else if (!entry.dir) {
    return 0;
  }
  Frame& frame = frames_.emplace_back();
  frame.path = entry.path;
  frame.begin = length_;
  frame.node.name = entry.path == root_ ? root_ : std::string(path::file_name(entry.path));
  frame.inside_top = parent_inside_top;
  if (!walked_read_) walked_read_ = !entry.unchanged;
  if (entry.unchanged) {
    // The walker found it unchanged from the last run's record, which has it.
    frame.last = last_.node(entry.path);
    frame.looked_up = true;
    if (frame.last != nullptr) {
      frame.unchanged = true;
      const DirNode& last = frame.last->node;
      frame.node.stat = last.stat;
      frame.node.complete = last.complete;
      frame.node.files = last.files;
      frame.node.docs = last.docs;
      ++unchanged_dirs_;
      unchanged_files_ += last.files;
      if (trusted_ && has_parent && !parent_unchanged) unchanged_below_read_.insert(entry.path);
      return last.files;
    }
    // Not to be had: recorded as not seen whole, so that the next run reads it.
    frame.node.complete = false;
    changed_ = true;
  }
  frame.node.stat = *entry.dir;
  any_read_ = true;
  if (trusted_) read_.insert(entry.path);
  if (has_parent && parent_unchanged && !parent_inside_top) {
    tops_.push_back(entry.path);
    frame.inside_top = true;
  }
  return 0;
}

void WalkTally::document() {
  if (!frames_.empty()) ++frames_.back().node.docs;
}

void WalkTally::incomplete(std::string_view path) {
  // The entry's own frame when it is a directory the walk entered, else
  // the directory that lists it.
  while (!frames_.empty() && frames_.back().path != path && !path::is_below(frames_.back().path, path)) {
    finish_frame();
  }
  if (!frames_.empty()) frames_.back().node.complete = false;
  changed_ = true;
}

void WalkTally::end_walk() {
  while (!frames_.empty()) finish_frame();
}

void WalkTally::pop_to_parent(std::string_view path) {
  while (!frames_.empty() && !path::is_below(frames_.back().path, path)) finish_frame();
}

const PlacedNode* WalkTally::last_of(Frame& frame) {
  if (!frame.looked_up) {
    frame.last = last_.node(frame.path);
    frame.looked_up = true;
  }
  return frame.last;
}

void WalkTally::finish_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  Frame* parent = frames_.empty() ? nullptr : &frames_.back();
  DirNode& node = frame.node;
  // Changed within a tick of this run's start, it may change again unseen
  // in that tick. Marked here rather than judged by the record's start
  // when it is read, since a later run from another directory keeps this
  // node under its own, later start.
  if (!frame.unchanged && std::max(node.stat.mtime_ns, node.stat.ctime_ns) >= started_ns_ - kTimestampGranularityNs) {
    node.complete = false;
  }
  std::optional<uint64_t> offset;
  // A mount point of the last run (a directory on another device than its
  // parent) that is now empty on its parent's device: its file system is
  // not mounted. The last run's record of it and of what lay below it is
  // kept, so that every run finds it so until it is mounted again.
  if (!frame.unchanged && !frame.entries && parent != nullptr) {
    const PlacedNode* last = last_of(frame);
    const PlacedNode* last_parent = last_of(*parent);
    if (last != nullptr && last_parent != nullptr && last->node.kind == DirNode::Kind::Dir &&
        last_parent->node.kind == DirNode::Kind::Dir && last->node.stat.dev != last_parent->node.stat.dev &&
        node.stat.dev == parent->node.stat.dev) {
      TESMO_LOG(log::Level::Warn, kLogTarget,
                "{} was a mount point at the last run and is now an empty directory on the file "
                "system above it: it may be an unmounted file system, and nothing below it is "
                "pruned",
                frame.path);
      offset = add_old(last->subtree_begin(), last->end) + last->node.span;
      parent->copied = false;
      unmounted_.push_back(frame.path);
      changed_ = true;
    }
  }
  if (!offset) {
    // What the last record names in an unchanged directory and the walk did
    // not meet as a directory stays a name, looked at again next time.
    const PlacedNode* last = frame.unchanged ? frame.last : nullptr;
    if (last != nullptr && node.subdirs.size() < last->node.subdirs.size()) {
      std::vector<std::string> gone;
      {
        const std::unordered_set<std::string_view> met(node.subdirs.begin(), node.subdirs.end());
        for (const std::string& name : last->node.subdirs) {
          if (!met.contains(name)) gone.push_back(name);
        }
      }
      for (std::string& name : gone) {
        node.subdirs.push_back(std::move(name));
        node.backs.push_back(kNoNode);
      }
    }
    for (uint64_t& back : node.backs) back = back == kNoNode ? 0 : length_ - back;
    node.span = length_ - frame.begin;
    // Everything below it is the last record's, in one stretch that ends
    // where its node did, and its node is the same: the whole of it is
    // copied as it is.
    const bool as_recorded =
        last != nullptr && frame.copied &&
        (frame.stretch ? *frame.stretch == std::pair{last->subtree_begin(), last->pos} : last->node.span == 0) &&
        node == last->node;
    if (as_recorded) {
      cut_to(frame.begin);
      offset = add_old(last->subtree_begin(), last->end) + last->node.span;
      if (parent != nullptr && parent->copied) {
        if (!parent->stretch) {
          parent->stretch = std::pair{last->subtree_begin(), last->end};
        } else if (parent->stretch->second == last->subtree_begin()) {
          parent->stretch->second = last->end;
        } else {
          parent->copied = false;
        }
      }
    } else {
      offset = add_fresh(node);
      if (parent != nullptr) parent->copied = false;
    }
  }
  if (parent != nullptr) {
    parent->node.subdirs.push_back(node.name);
    parent->node.backs.push_back(*offset);
  } else {
    walked_node_ = offset;
  }
  last_.release(frame.path);
  if (fresh_.size() >= kWriteOut || pieces_.size() >= kMostPieces) write_out(false);
}

uint64_t WalkTally::add_old(uint64_t begin, uint64_t end) {
  const uint64_t offset = length_;
  if (!pieces_.empty() && pieces_.back().old && pieces_.back().end == begin) {
    pieces_.back().end = end;
  } else {
    pieces_.push_back({true, begin, end});
  }
  length_ += end - begin;
  return offset;
}

uint64_t WalkTally::add_fresh(const DirNode& node) {
  const uint64_t offset = length_;
  const std::size_t begin = fresh_.size();
  append_node(fresh_, node);
  if (!pieces_.empty() && !pieces_.back().old && pieces_.back().end == begin) {
    pieces_.back().end = fresh_.size();
  } else {
    pieces_.push_back({false, begin, fresh_.size()});
  }
  length_ += fresh_.size() - begin;
  return offset;
}

void WalkTally::cut_to(uint64_t length) {
  while (length_ > length) {
    Piece& piece = pieces_.back();
    const uint64_t size = piece.end - piece.begin;
    if (length_ - size >= length) {
      length_ -= size;
      pieces_.pop_back();
    } else {
      piece.end -= length_ - length;
      length_ = length;
    }
  }
}

void WalkTally::write_out(bool all) {
  std::size_t n = pieces_.size();
  if (!all) {
    // What comes after the last fresh piece may yet become part of a
    // stretch copied whole.
    while (n > 0 && pieces_[n - 1].old) --n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Piece& piece = pieces_[i];
    if (piece.old) {
      out_.copy(*last_.reader(), piece.begin, piece.end);
    } else {
      out_.write(std::string_view(fresh_).substr(piece.begin, piece.end - piece.begin));
    }
  }
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(n));
  if (n > 0) fresh_.clear();
}

std::optional<uint64_t> WalkTally::finish() {
  write_out(true);
  return walked_node_;
}

std::optional<SeenDirs::Seen> WalkTally::seen(std::string_view dir) const {
  if (!walked_read_ || !path::encloses(walked_, dir)) return std::nullopt;
  for (const std::string& mount : unmounted_) {
    if (mount == dir) return Seen::Unmounted;
    if (path::is_below(mount, dir)) return std::nullopt;
  }
  // Without a trusted record the walk read every directory it met.
  if (!trusted_) return Seen::Read;
  // The nearest directory at or above `dir` that tells: a read one says
  // whether the walk met `dir` at all (it met those of its subdirectories
  // that were read or unchanged, and recorded both); an unchanged one that
  // nothing below it, met or not, is gone.
  for (std::string_view up = dir;; up = path::parent_of(up)) {
    const std::string text(up);
    if (read_.contains(text)) return up == dir ? std::optional(Seen::Read) : std::nullopt;
    if (unchanged_below_read_.contains(text) || up == walked_) return Seen::Unchanged;
  }
}

std::vector<std::string> WalkTally::read_tops(std::string_view) const {
  if (walked_read_.value_or(false)) return {};
  std::vector<std::string> tops = tops_;
  std::sort(tops.begin(), tops.end());
  return tops;
}

}  // namespace tesmo::record
