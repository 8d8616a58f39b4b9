#pragma once
// What an incremental walk tells the record, in walk order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesmo/record/seen_dirs.h"
#include "tesmo/record/state_record.h"
#include "tesmo/walk/walk_result.h"

namespace tesmo::record {

/// The directories of the record this run makes, as its walk meets them:
/// each with its files, the documents they gave and its subdirectories, or
/// taken whole from the last run's record where the walk found it
/// unchanged. Once the walk is over it says what the walk saw (SeenDirs).
/// Fed by one worker, in walk order; not safe for concurrent use.
class WalkTally final : public SeenDirs {
 public:
  /// `last`: the last run's record, which must outlive the tally (its
  /// directories are those the walk finds unchanged); `started_ns`: the
  /// wall-clock time this run started.
  WalkTally(const StateRecord& last, int64_t started_ns) : last_(last), started_ns_(started_ns) {}

  /// A walked entry; for a directory found unchanged, the number of files
  /// the record says it holds (which the walk does not yield), else 0.
  uint64_t entry(const walk::WalkEntry& entry);
  /// The file of the last entry gave a document.
  void document();
  /// The last entry, or the entry at `path` (a walk error), could not be
  /// seen whole: its directory is read again next time.
  void incomplete(std::string_view path);
  /// The walk has ended, complete.
  void end_walk();

  std::optional<Seen> seen(std::string_view dir) const override;
  bool any_read() const override { return any_read_; }
  std::vector<std::string> read_tops(std::string_view walked) const override;

  /// Something must be written even where every directory was unchanged:
  /// an entry found incomplete, or an unmounted file system.
  bool changed() const { return changed_; }
  /// The mount points found unmounted: their record, and that of what lay
  /// below them, is the last run's.
  const std::vector<std::string>& kept_subtrees() const { return kept_subtrees_; }
  uint64_t unchanged_dirs() const { return unchanged_dirs_; }
  uint64_t unchanged_files() const { return unchanged_files_; }
  /// The directories the walk met, by absolute path; empties the tally's.
  std::unordered_map<std::string, DirRecord> take_dirs() { return std::move(dirs_); }

 private:
  struct Frame {
    std::string path;
    DirRecord record;
    bool unchanged = false;
    bool entries = false;  // anything was listed in it
  };
  // Ends the frames that `path` does not lie below.
  void pop_to_parent(std::string_view path);
  void finish_frame();

  const StateRecord& last_;
  const int64_t started_ns_;
  std::unordered_map<std::string, DirRecord> dirs_;
  std::vector<Frame> frames_;
  std::vector<std::string> kept_subtrees_;
  bool any_read_ = false;
  bool changed_ = false;
  uint64_t unchanged_dirs_ = 0;
  uint64_t unchanged_files_ = 0;
};

}  // namespace tesmo::record
