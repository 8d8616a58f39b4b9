#pragma once
// The entries a walk could not read.

#include <string>
#include <string_view>
#include <vector>

namespace tesmo::walk {

/// The paths the walk skipped (entries it could not read): nothing at or
/// below them may be taken as gone, since the walk did not see what lies
/// there. Not safe for concurrent use.
class SkippedPaths {
 public:
  void add(std::string path);
  /// True when `path` is a skipped path or lies below one (whole components).
  /// Sorts the paths on first use after an add.
  bool covers(std::string_view path);
  bool empty() const { return paths_.empty(); }

 private:
  std::vector<std::string> paths_;
  bool sorted_ = true;
};

}  // namespace tesmo::walk
