/*
 * Answers from the last run's record whether a directory is unchanged and which subdirectories it
 * had. The constructor follows the record from its root node down to the walked directory and puts
 * that node in a map split into shards, each under its own mutex. From there unchanged_subdirs()
 * and node() reach a child through its parent's held node and add it to the map, so a parent has
 * to stay held until its children have been asked for.
 */
#include "tesmo/record/last_tree.h"

#include <xxhash.h>

#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

namespace {

// Nodes with more subdirectories than this find a name through an index.
constexpr std::size_t kIndexed = 16;

}  // namespace

// The digest stands in for the path in the map, so a directory must be spelled the same way each
// time: /a and /a/ give different keys.
LastTree::PathKey LastTree::key_of(std::string_view path) {
  const XXH128_hash_t digest = XXH3_128bits(path.data(), path.size());
  return PathKey{digest.high64, digest.low64};
}

LastTree::LastTree(std::string root, std::string walked)
    : root_(std::move(root)), walked_(std::move(walked)), shards_(std::make_unique<Shard[]>(kShards)) {}

LastTree::LastTree(RecordReader reader, std::string root, std::string walked)
    : reader_(std::move(reader)),
      root_(std::move(root)),
      walked_(std::move(walked)),
      shards_(std::make_unique<Shard[]>(kShards)) {
  const std::optional<uint64_t> top = reader_->trailer().root;
  const std::optional<std::string_view> below = path::strip_prefix(root_, walked_);
  // An early return from here on leaves the map empty, so later lookups find no parent and answer
  // null, as if nothing had been recorded.
  if (!top || !below) return;
  auto placed = reader_->node_at(*top, true);
  if (!placed) {
    damaged(placed.error());
    return;
  }
  // A tree of another root holds nothing of this dataset's.
  if (placed->node.name != root_) return;
  way_.push_back(std::move(*placed));
  for (const std::string_view name : path::path_components(*below)) {
    Held parent{way_.back(), nullptr};
    index(parent);
    std::optional<PlacedNode> child = child_of(parent, name);
    if (!child) return;
    way_.push_back(std::move(*child));
  }
  holds_walked_ = true;
  add(key_of(walked_), way_.back());
}

void LastTree::index(Held& held) {
  const std::vector<std::string>& names = held.placed.node.subdirs;
  if (names.size() <= kIndexed) return;
  held.index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
  held.index->reserve(names.size());
  // The keys are views into the node's own strings, which stay in place when the vector is moved
  // into the map. Of equal names the first wins, as in the scan in child_of().
  for (std::size_t i = 0; i < names.size(); ++i) held.index->emplace(names[i], i);
}

const LastTree::Held* LastTree::find(const PathKey& key) const {
  Shard& shard = shard_of(key);
  const std::lock_guard<std::mutex> lock(shard.mu);
  const auto found = shard.nodes.find(key);
  return found == shard.nodes.end() ? nullptr : &found->second;
}

const LastTree::Held* LastTree::add(const PathKey& key, PlacedNode placed) const {
  Held held{std::move(placed), nullptr};
  index(held);
  Shard& shard = shard_of(key);
  const std::lock_guard<std::mutex> lock(shard.mu);
  // If the key is already held, the first entry stays and this one is dropped, so pointers handed
  // out earlier stay good until release() or close().
  return &shard.nodes.try_emplace(key, std::move(held)).first->second;
}

std::optional<PlacedNode> LastTree::child_of(const Held& parent, std::string_view name) const {
  const DirNode& node = parent.placed.node;
  std::size_t i = node.subdirs.size();
  if (parent.index) {
    if (const auto found = parent.index->find(name); found != parent.index->end()) i = found->second;
  } else {
    for (std::size_t j = 0; j < node.subdirs.size(); ++j) {
      if (node.subdirs[j] == name) {
        i = j;
        break;
      }
    }
  }
  // A back of 0 means the record has no node for this subdirectory. Otherwise it is the distance
  // back from the parent: 1200 in a parent at byte 5000 leads to byte 3800.
  if (i == node.subdirs.size() || node.backs[i] == 0) return std::nullopt;
  auto child = reader_->node_at(parent.placed.pos - node.backs[i], false);
  if (!child) {
    damaged(child.error());
    return std::nullopt;
  }
  if (child->node.name != name) {
    damaged(fmt::format("at byte {}: the node of {} is named {}", child->pos, name, child->node.name));
    return std::nullopt;
  }
  return std::move(*child);
}

void LastTree::damaged(const std::string& why) const {
  if (damage_logged_.exchange(true)) return;
  TESMO_LOG(log::Level::Warn, kLogTarget,
            "the record of the last run is damaged, and what it holds there is read again: {}", why);
}

const std::vector<std::string>* LastTree::unchanged_subdirs(const std::string& path,
                                                            const walk::DirStat& now) const {
  if (!reader_) return nullptr;
  const bool start = path == walked_;
  // The parent is being read now: it is not released before its
  // subdirectories have been read, and its node does not change.
  const Held* parent = find(key_of(start ? std::string_view(walked_) : path::parent_of(path)));
  if (parent == nullptr) return nullptr;
  const DirNode* node = &parent->placed.node;
  if (!start) {
    std::optional<PlacedNode> child = child_of(*parent, path::file_name(path));
    if (!child) return nullptr;
    // The child is held before it is compared, so its own subdirectories can find it as their
    // parent even when this directory has changed.
    node = &add(key_of(path), std::move(*child))->placed.node;
  }
  if (!unchanged(reader_->header().started_ns, *node, now)) return nullptr;
  return &node->subdirs;
}

const PlacedNode* LastTree::node(std::string_view dir) {
  if (!reader_) return nullptr;
  const PathKey key = key_of(dir);
  if (const Held* held = find(key)) return &held->placed;
  if (dir == walked_ || !path::is_below(walked_, dir)) return nullptr;
  // Not asked for by the walk: read below the parent's node.
  if (node(path::parent_of(dir)) == nullptr) return nullptr;
  // The recursion above stopped at the nearest held ancestor and added each node below it on the
  // way back, so the parent is in the map by now.
  const Held* parent = find(key_of(path::parent_of(dir)));
  std::optional<PlacedNode> child = child_of(*parent, path::file_name(dir));
  if (!child) return nullptr;
  return &add(key, std::move(*child))->placed;
}

void LastTree::release(std::string_view dir) {
  const PathKey key = key_of(dir);
  Shard& shard = shard_of(key);
  const std::lock_guard<std::mutex> lock(shard.mu);
  shard.nodes.erase(key);
}

void LastTree::close() {
  for (std::size_t i = 0; i < kShards; ++i) {
    const std::lock_guard<std::mutex> lock(shards_[i].mu);
    shards_[i].nodes.clear();
  }
  // Without a reader, unchanged_subdirs() and node() return null at once.
  reader_.reset();
}

}  // namespace tesmo::record
