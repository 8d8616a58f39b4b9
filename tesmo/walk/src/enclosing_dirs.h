#pragma once
// The directories above the start of a walk. A symbolic link met below the
// start that leads to one of them would walk the start again from above,
// with everything beside it (the sibling datasets, or the whole machine for
// a link to "/"): the walk takes such a link as a loop.

#include <cstdint>
#include <string>
#include <vector>

namespace tesmo::walk {

/// A directory that encloses the start of a walk: its path and its identity.
struct EnclosingDir {
  std::string path;
  uint64_t dev = 0;
  uint64_t ino = 0;
};

/// The directories that enclose the directory `start`, up to "/": those
/// named by the parents of `start` as it is written (its "." and ".."
/// taken as names, so that "/a/b/.." has the parent "/"), nearest first, and
/// then the real parents of the directory it resolves to (the start may be
/// a symbolic link, or lie below one) that are not among them. Each is
/// compared by device and inode. A parent that cannot be found is left out.
std::vector<EnclosingDir> enclosing_dirs(const std::string& start);

/// The first of `dirs` with the device `dev` and the inode `ino`; null when none.
const EnclosingDir* find_enclosing(const std::vector<EnclosingDir>& dirs, uint64_t dev, uint64_t ino);

}  // namespace tesmo::walk
