#pragma once
// The directories of the last run's record, read as the walk meets them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesmo/record/record_file.h"
#include "tesmo/walk/parallel_walker.h"

namespace tesmo::record {

/// The tree of the last run's record below the walked directory. A node is
/// read from the file when the walk lists its parent (or, for the walked
/// directory, at the start) and kept until the walk has gone past it
/// (release()), so that what is held is the part of the tree about the
/// walk's way down and what the walk reads ahead, not the whole record.
///
/// As the walk's KnownDirs it names the directories it finds unchanged;
/// unchanged_subdirs() is called from the walk pool's threads at once, the
/// other members from the worker's thread, all guarded by `nodes_mu_`.
class LastTree final : public walk::KnownDirs {
 public:
  /// A tree without a record: nothing is known.
  LastTree(std::string root, std::string walked);
  /// The tree of `reader`'s record, whose top node is the dataset's `root`,
  /// followed down to `walked`.
  LastTree(RecordReader reader, std::string root, std::string walked);

  /// The record, when there is one with a tree.
  const RecordReader* reader() const { return reader_ ? &*reader_ : nullptr; }
  /// The nodes from the top down to the walked directory, or to the lowest
  /// directory above it that the record holds; empty without a tree.
  const std::vector<PlacedNode>& way() const { return way_; }
  /// Whether the last node of way() is the walked directory's.
  bool holds_walked() const { return holds_walked_; }

  const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                    const walk::DirStat& now) const override;

  /// The node of `dir`, a directory the walk met at or below the walked
  /// one, read when the walk has not asked for it yet; null when the record
  /// does not hold it. Valid until release().
  const PlacedNode* node(std::string_view dir);
  /// The walk has gone past `dir`: its node is dropped.
  void release(std::string_view dir);
  /// Closes the record's file once everything needed is copied from it;
  /// nothing is known after.
  void close();
  /// Nodes held now (for tests: the walk does not hold the whole tree).
  std::size_t held() const;

 private:
  struct Held {
    PlacedNode placed;
    // For a node with many subdirectories: where each name is.
    std::unordered_map<std::string_view, std::size_t> index;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Nodes = std::unordered_map<std::string, std::unique_ptr<Held>, StringHash, std::equal_to<>>;

  // The node of the subdirectory `name` of `parent`, read from the file;
  // nullopt when the record holds none. Thread-safe.
  std::optional<PlacedNode> child_of(const Held& parent, std::string_view name) const;
  // Logs, once, that a node of the record cannot be read.
  void damaged(const std::string& why) const;
  static std::unique_ptr<Held> hold(PlacedNode placed);

  std::optional<RecordReader> reader_;
  const std::string root_;
  const std::string walked_;
  std::vector<PlacedNode> way_;
  bool holds_walked_ = false;
  mutable std::mutex nodes_mu_;
  mutable Nodes nodes_;  // guarded by nodes_mu_
  mutable std::atomic<bool> damage_logged_{false};
};

}  // namespace tesmo::record
