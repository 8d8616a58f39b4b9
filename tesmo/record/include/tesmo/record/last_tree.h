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
/// other members from the worker's thread; the nodes held are guarded by
/// the lock of their shard.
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

 private:
  struct Held {
    PlacedNode placed;
    // For a node with many subdirectories: where each name is.
    std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index;
  };
  // A directory's path by a 128-bit digest of it: the walk asks for a node
  // by path, and reading ahead it may ask for tens of thousands at once.
  struct PathKey {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const PathKey&) const = default;
  };
  static PathKey key_of(std::string_view path);
  struct KeyHash {
    std::size_t operator()(const PathKey& key) const { return static_cast<std::size_t>(key.low); }
  };
  // The nodes held, in shards of their own locks: the walk pool's threads
  // look nodes up and add them at once.
  static constexpr std::size_t kShards = 32;
  struct Shard {
    std::mutex mu;
    std::unordered_map<PathKey, Held, KeyHash> nodes;  // guarded by mu
  };
  Shard& shard_of(const PathKey& key) const { return shards_[key.high % kShards]; }
  // The node held for `key`; null when none.
  const Held* find(const PathKey& key) const;
  // Holds `placed` for `key` (unless it is held already); the node held.
  const Held* add(const PathKey& key, PlacedNode placed) const;

  // The node of the subdirectory `name` of `parent`, read from the file;
  // nullopt when the record holds none. Thread-safe.
  std::optional<PlacedNode> child_of(const Held& parent, std::string_view name) const;
  // Logs, once, that a node of the record cannot be read.
  void damaged(const std::string& why) const;
  static void index(Held& held);

  std::optional<RecordReader> reader_;
  const std::string root_;
  const std::string walked_;
  std::vector<PlacedNode> way_;
  bool holds_walked_ = false;
  mutable std::unique_ptr<Shard[]> shards_;
  mutable std::atomic<bool> damage_logged_{false};
};

}  // namespace tesmo::record
