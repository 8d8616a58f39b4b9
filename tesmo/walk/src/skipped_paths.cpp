/*
 * Tells whether a path or one of its ancestors was added. Adding only appends and marks the list
 * unsorted; the next query sorts it and drops duplicates, so a batch of additions costs one sort.
 */
#include "tesmo/walk/skipped_paths.h"

#include <algorithm>
#include <utility>

#include "base/path.h"

namespace tesmo::walk {

void SkippedPaths::add(std::string path) {
  path.resize(path::without_trailing_separators(path).size());
  paths_.push_back(std::move(path));
  sorted_ = false;
}

// A query may reorder `paths_`, so it is not a read-only operation.
bool SkippedPaths::covers(std::string_view path) {
  if (paths_.empty()) return false;
  if (!sorted_) {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    sorted_ = true;
  }
  // The path itself, then each of its ancestors.
  for (std::string_view candidate = path; !candidate.empty(); candidate = path::parent_of(candidate)) {
    if (std::binary_search(paths_.begin(), paths_.end(), candidate,
                           [](std::string_view a, std::string_view b) { return a < b; })) {
      return true;
    }
    if (candidate == "/") break;
  }
  return false;
}

}  // namespace tesmo::walk
