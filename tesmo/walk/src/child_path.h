#pragma once
// The path join of the walker and of the reference walk in the tests.

#include <string>
#include <string_view>

namespace tesmo::walk {

/// `parent` joined with `name` by one "/" (none added when `parent` ends in one).
inline std::string child_path(std::string_view parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  path += parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace tesmo::walk
