#pragma once
// Whether the document of a file is to be pruned.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "tesmo/index/index_error.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/record/seen_dirs.h"
#include "tesmo/walk/skipped_paths.h"

namespace tesmo::index {

/// Decides whether the document of a file is to be pruned: the file is gone
/// (its path gives "no such file or directory" or "not a directory" and its
/// nearest existing ancestor directory lies inside the walked directory and
/// can be read), or it exists but the dataset's layout refuses its path for a
/// reason other than unreadable netCDF attributes. Nothing that `skipped`
/// covers is pruned. Not safe for concurrent use.
class PruneCheck {
 public:
  /// With `seen`, a file whose nearest directory the walk met is kept when
  /// that directory was unchanged.
  PruneCheck(const layout::Dataset& dataset, std::string_view walked, walk::SkippedPaths& skipped,
             const record::SeenDirs* seen = nullptr);

  struct Verdict {
    bool gone = false;
    /// For a gone file that lay in a subdirectory of an existing, readable
    /// and empty directory: that directory. A large subtree gone below a
    /// directory that stayed is what an unmounted file system looks like.
    std::string empty_ancestor;
    /// For a gone file below an unmounted file system: its mount point.
    std::string unmounted;
  };
  /// Whether to remove the document of `file`; an error when the file's
  /// state cannot be known, which keeps the document.
  tl::expected<Verdict, IndexError> verdict(const std::string& file);

 private:
  // The nearest existing ancestor directory of `file`, checked to lie inside
  // the walked directory and to be readable; whether it is empty.
  struct Ancestor {
    std::string_view dir;
    bool empty = false;
  };
  tl::expected<Ancestor, IndexError> nearest_ancestor_readable(std::string_view file);

  const layout::Dataset& dataset_;
  std::string_view walked_;
  walk::SkippedPaths& skipped_;
  const record::SeenDirs* seen_;
  std::string last_readable_;  // the directory last found readable
  bool last_empty_ = false;    // whether it was empty
};

}  // namespace tesmo::index
