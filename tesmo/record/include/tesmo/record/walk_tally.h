#pragma once
// What an incremental walk tells the record, in walk order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tesmo/record/last_tree.h"
#include "tesmo/record/record_file.h"
#include "tesmo/record/seen_dirs.h"
#include "tesmo/walk/walk_result.h"

namespace tesmo::record {

/// The tree of the record this run makes below the walked directory, as its
/// walk meets it: each directory with its files, the documents they gave
/// and its subdirectories, or taken from the last run's record where the
/// walk found it unchanged. A directory's node is made once the walk has
/// gone past everything below it, so the tree comes out as the file holds
/// it, and goes to the writer as it comes; a part of the tree that is as
/// the last record holds it is copied from there, and a walk that found
/// everything unchanged writes nothing. What it keeps for SeenDirs are the
/// directories it read and the unchanged ones right below them, not every
/// directory. Fed by one worker, in walk order; not safe for concurrent use.
class WalkTally final : public SeenDirs {
 public:
  /// `last`: the last run's tree (which must outlive the tally), `trusted`
  /// when the walk takes unchanged directories from it; `root`: the
  /// dataset's root, `walked` where the walk starts; `started_ns`: the
  /// wall-clock time this run started; `out`: where the tree goes, from its
  /// first byte on.
  WalkTally(LastTree& last, bool trusted, std::string root, std::string walked, int64_t started_ns,
            RecordWriter& out);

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
  uint64_t unchanged_dirs() const { return unchanged_dirs_; }
  uint64_t unchanged_files() const { return unchanged_files_; }

  /// After end_walk(): writes what is left of the tree to the writer; the
  /// offset of the walked directory's node from the tree's first byte, or
  /// nullopt when the walk met no directory.
  std::optional<uint64_t> finish();

 private:
  struct Frame {
    std::string path;
    const PlacedNode* last = nullptr;  // the last run's node, once looked up
    bool looked_up = false;
    bool unchanged = false;
    bool entries = false;      // anything was listed in it
    bool inside_top = false;   // it or a directory above it is one of read_tops()
    DirNode node;              // what goes into the record; its backs are offsets until the end
    uint64_t begin = 0;        // where its subtree begins in the new tree
    // While everything below it is copied from the last record in one
    // stretch: that stretch.
    bool copied = true;
    std::optional<std::pair<uint64_t, uint64_t>> stretch;
  };
  // A stretch of the new tree not written yet: bytes of the last record, or
  // of `fresh_`.
  struct Piece {
    bool old;
    uint64_t begin;
    uint64_t end;
  };

  void pop_to_parent(std::string_view path);
  void finish_frame();
  const PlacedNode* last_of(Frame& frame);
  // Adds the stretch [begin, end) of the last record, or the bytes
  // `node`, to the tree; its offset.
  uint64_t add_old(uint64_t begin, uint64_t end);
  uint64_t add_fresh(const DirNode& node);
  // Cuts the pending tree back to `length` bytes (all of them copies).
  void cut_to(uint64_t length);
  // Writes the pending pieces out up to the last fresh one.
  void write_out(bool all);

  LastTree& last_;
  const bool trusted_;
  const std::string root_;
  const std::string walked_;
  const int64_t started_ns_;
  RecordWriter& out_;
  std::vector<Frame> frames_;
  std::vector<Piece> pieces_;
  std::string fresh_;
  uint64_t length_ = 0;   // bytes of the tree so far
  std::optional<uint64_t> walked_node_;
  // What SeenDirs answers from: with a trusted record, the directories
  // read and the unchanged directories whose parent was read; the mount
  // points found unmounted.
  std::unordered_set<std::string> read_;
  std::unordered_set<std::string> unchanged_below_read_;
  std::vector<std::string> unmounted_;
  std::vector<std::string> tops_;
  std::optional<bool> walked_read_;
  bool any_read_ = false;
  bool changed_ = false;
  uint64_t unchanged_dirs_ = 0;
  uint64_t unchanged_files_ = 0;
};

}  // namespace tesmo::record
