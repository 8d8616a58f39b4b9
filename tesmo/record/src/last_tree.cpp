#include "tesmo/record/last_tree.h"

#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

namespace {

// Nodes with more subdirectories than this find a name through an index.
constexpr std::size_t kIndexed = 16;

}  // namespace

LastTree::LastTree(std::string root, std::string walked) : root_(std::move(root)), walked_(std::move(walked)) {}

LastTree::LastTree(RecordReader reader, std::string root, std::string walked)
    : reader_(std::move(reader)), root_(std::move(root)), walked_(std::move(walked)) {
  const std::optional<uint64_t> top = reader_->trailer().root;
  const std::optional<std::string_view> below = path::strip_prefix(root_, walked_);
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
    const std::unique_ptr<Held> parent = hold(way_.back());
    std::optional<PlacedNode> child = child_of(*parent, name);
    if (!child) return;
    way_.push_back(std::move(*child));
  }
  holds_walked_ = true;
  nodes_.emplace(walked_, hold(way_.back()));
}

std::unique_ptr<LastTree::Held> LastTree::hold(PlacedNode placed) {
  auto held = std::make_unique<Held>();
  held->placed = std::move(placed);
  const std::vector<std::string>& names = held->placed.node.subdirs;
  if (names.size() > kIndexed) {
    held->index.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) held->index.emplace(names[i], i);
  }
  return held;
}

std::optional<PlacedNode> LastTree::child_of(const Held& parent, std::string_view name) const {
  const DirNode& node = parent.placed.node;
  std::size_t i = node.subdirs.size();
  if (!parent.index.empty()) {
    if (const auto found = parent.index.find(name); found != parent.index.end()) i = found->second;
  } else {
    for (std::size_t j = 0; j < node.subdirs.size(); ++j) {
      if (node.subdirs[j] == name) {
        i = j;
        break;
      }
    }
  }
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
  const Held* parent = nullptr;
  {
    const std::lock_guard<std::mutex> lock(nodes_mu_);
    const auto found = nodes_.find(path == walked_ ? std::string_view(walked_) : path::parent_of(path));
    if (found == nodes_.end()) return nullptr;
    parent = found->second.get();
  }
  const DirNode* node = nullptr;
  if (path == walked_) {
    node = &parent->placed.node;
  } else {
    // The parent is being read now: it is not released before its
    // subdirectories have been read, and its node does not change.
    std::optional<PlacedNode> child = child_of(*parent, path::file_name(path));
    if (!child) return nullptr;
    std::unique_ptr<Held> held = hold(std::move(*child));
    const std::lock_guard<std::mutex> lock(nodes_mu_);
    node = &nodes_.try_emplace(path, std::move(held)).first->second->placed.node;
  }
  if (!unchanged(reader_->header().started_ns, *node, now)) return nullptr;
  return &node->subdirs;
}

const PlacedNode* LastTree::node(std::string_view dir) {
  if (!reader_) return nullptr;
  {
    const std::lock_guard<std::mutex> lock(nodes_mu_);
    if (const auto found = nodes_.find(dir); found != nodes_.end()) return &found->second->placed;
  }
  if (dir == walked_ || !path::is_below(walked_, dir)) return nullptr;
  const PlacedNode* parent = node(path::parent_of(dir));
  if (parent == nullptr) return nullptr;
  const Held* parent_held = nullptr;
  {
    const std::lock_guard<std::mutex> lock(nodes_mu_);
    parent_held = nodes_.find(path::parent_of(dir))->second.get();
  }
  std::optional<PlacedNode> child = child_of(*parent_held, path::file_name(dir));
  if (!child) return nullptr;
  std::unique_ptr<Held> held = hold(std::move(*child));
  const std::lock_guard<std::mutex> lock(nodes_mu_);
  return &nodes_.try_emplace(std::string(dir), std::move(held)).first->second->placed;
}

void LastTree::release(std::string_view dir) {
  const std::lock_guard<std::mutex> lock(nodes_mu_);
  if (const auto found = nodes_.find(dir); found != nodes_.end()) nodes_.erase(found);
}

void LastTree::close() {
  const std::lock_guard<std::mutex> lock(nodes_mu_);
  nodes_.clear();
  reader_.reset();
}

std::size_t LastTree::held() const {
  const std::lock_guard<std::mutex> lock(nodes_mu_);
  return nodes_.size();
}

}  // namespace tesmo::record
