#pragma once
// The serial walk that the parallel walker is compared with: one directory
// handle at a time, every listing read on the calling thread. It is the
// plain statement of the visit's rules (start, order, symbolic links and
// loops, over-long paths, errors), kept as the reference for the tests.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "enclosing_dirs.h"
#include "tesmo/walk/walk_result.h"

namespace tesmo::walk {

/// Walks the tree below `start` (the start itself is the first result). At
/// most one directory handle is open at any time: a directory's listing is
/// read completely, sorted and the handle closed before its entries are
/// visited. A file's type is taken from its directory entry; `stat` is only
/// called for symbolic links, entries of unknown type and directories (whose
/// device and inode numbers detect loops). Not copyable; movable.
class Walker {
 public:
  explicit Walker(std::string start);
  Walker(Walker&&) noexcept = default;
  Walker& operator=(Walker&&) noexcept = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  /// The next result, or nullopt when the walk is finished. After a loop
  /// error the walk continues with the link's next sibling.
  std::optional<WalkResult> next();

 private:
  struct Child {
    std::string name;
    unsigned char type;  // d_type of the directory entry
  };
  // One directory being visited: its path, identity and remaining entries
  // (sorted ascending, consumed from the back, so the visit is descending).
  struct Frame {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::vector<Child> children;
  };

  // Reads the listing of the directory `path` and pushes its frame; returns
  // an error instead when it cannot be read or encloses itself (an ancestor
  // in the walk or a directory above the start).
  std::optional<WalkError> descend(const std::string& path, dev_t dev, ino_t ino);

  std::string start_;
  std::vector<EnclosingDir> above_;
  bool started_ = false;
  std::vector<Frame> stack_;
  // A directory just yielded whose contents come next.
  std::optional<std::string> pending_dir_;
  dev_t pending_dev_ = 0;
  ino_t pending_ino_ = 0;
};

}  // namespace tesmo::walk
