#include "tesmo/layout/overlaps.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/path.h"

namespace tesmo::layout {

std::string DatasetOverlap::message() const {
  if (inner.size() == 1) {
    if (outer_root == inner_roots[0]) {
      return fmt::format("datasets {} and {} share the root {}", outer, inner[0], outer_root);
    }
    return fmt::format("datasets {} and {} overlap: {} lies inside {}", outer, inner[0],
                       inner_roots[0], outer_root);
  }
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < inner.size() && i < kNamed; ++i) {
    if (i != 0) names += ", ";
    names += inner[i];
  }
  if (inner.size() > kNamed) names += fmt::format(" and {} more", inner.size() - kNamed);
  return fmt::format("{} datasets share the root {} of {} or lie inside it: {}", inner.size(),
                     outer_root, outer, names);
}

std::vector<DatasetOverlap> overlapping_datasets(const Config& config) {
  const std::vector<Dataset>& datasets = config.datasets;
  // Roots in an order where a root comes before everything inside it and
  // what lies inside it follows at once: "/" sorts before every other byte,
  // so that "/a/b" comes right after "/a" and before "/a-b".
  const auto key = [](std::string_view root) {
    std::string k(path::without_trailing_separators(root));
    for (char& c : k) c = c == '/' ? '\0' : c;
    if (k.size() > 1) k += '\0';  // "/a" encloses "/a/b" but not "/ab"
    return k;
  };
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(datasets.size());
  for (std::size_t i = 0; i < datasets.size(); ++i) order.emplace_back(key(datasets[i].root()), i);
  std::sort(order.begin(), order.end());

  std::vector<DatasetOverlap> overlaps;
  std::vector<std::size_t> positions;  // the configuration position of each overlap's outer
  std::size_t i = 0;
  while (i < order.size()) {
    // The group of an outermost root: every root that begins with its key.
    const std::string& top = order[i].first;
    std::size_t end = i + 1;
    while (end < order.size() && order[end].first.starts_with(top)) ++end;
    if (end - i > 1) {
      // The outer dataset: the first configured among those with the top root.
      std::vector<std::size_t> members;
      for (std::size_t j = i; j < end; ++j) members.push_back(order[j].second);
      std::size_t outer = order[i].second;
      for (std::size_t j = i; j < end && order[j].first == top; ++j) {
        outer = std::min(outer, order[j].second);
      }
      std::sort(members.begin(), members.end());
      DatasetOverlap overlap{datasets[outer].name, datasets[outer].root(), {}, {}};
      for (std::size_t m : members) {
        if (m == outer) continue;
        overlap.inner.push_back(datasets[m].name);
        overlap.inner_roots.push_back(datasets[m].root());
      }
      overlaps.push_back(std::move(overlap));
      positions.push_back(outer);
    }
    i = end;
  }
  std::vector<std::size_t> by_position(overlaps.size());
  for (std::size_t k = 0; k < by_position.size(); ++k) by_position[k] = k;
  std::sort(by_position.begin(), by_position.end(),
            [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  std::vector<DatasetOverlap> sorted;
  sorted.reserve(overlaps.size());
  for (std::size_t k : by_position) sorted.push_back(std::move(overlaps[k]));
  return sorted;
}

}  // namespace tesmo::layout
