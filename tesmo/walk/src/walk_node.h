#pragma once
// A directory the parallel walk met and the entries of its listing, and
// the natural order the walk lists them in. Private to the walker.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/walk/parallel_walker.h"

namespace tesmo::walk::detail {

struct Node;

// One entry of a listing, resolved as far as the walk needs it.
struct Child {
  enum class Kind : uint8_t {
    Unresolved,  // while reading: `error` holds the d_type
    File,        // a regular file (by its directory entry or by stat)
    Other,       // neither a regular file nor a directory
    StatError,   // stat failed with `error`
    Dir,         // a directory, `dir` its node
    Loop,        // leads to a directory that encloses it, whose path is `ancestor`
  };
  // The entry's whole path, made once: the walk yields it as it is. The
  // name is its last `name_size` bytes.
  std::string path;
  std::size_t name_size = 0;
  Kind kind = Kind::Unresolved;
  int error = 0;
  std::unique_ptr<Node> dir;
  const std::string* ancestor = nullptr;
};

// A directory met by the walk. The fields before `state` are fixed at
// creation and read freely by any thread.
struct Node {
  Node(std::string path_, const DirStat& stat_, const Node* parent_, std::vector<uint32_t> key_,
       const std::vector<std::string>* recorded_)
      : path(std::move(path_)),
        stat(stat_),
        parent(parent_),
        key(std::move(key_)),
        recorded(recorded_) {}

  const std::string path;
  const DirStat stat;  // its device and inode detect loops
  const Node* const parent;  // the directory it was listed in; null for the start
  // Its place in the visit: the visit index (0 for the first visited) of
  // every directory from the start down to it. Keys compare in the order in
  // which the consumer reaches the directories.
  const std::vector<uint32_t> key;
  // An unchanged directory: the names of its subdirectories, which are
  // its listing; its files are not listed.
  const std::vector<std::string>* const recorded;

  enum class State : uint8_t { Unlisted, Reading, Listed, Failed };
  // Guarded by WalkPool::Shared::walks_mu. A directory whose speculative read gave
  // up is Unlisted but no longer in the frontier: only the consumer reads it.
  State state = State::Unlisted;
  // The consumer waits for it; a read in progress must not give up.
  std::atomic<bool> needed{false};

  // Written by the one reader while the state is Reading; read by the
  // consumer once it is Listed or Failed.
  int error = 0;            // Failed: the OS error, or 0 with `failure`
  std::string failure;      // Failed without an OS error: what went wrong
  std::vector<Child> children;  // ascending; the visit consumes them from the back
  std::size_t counted = 0;      // entries added to the walk's `held` for this listing
};

/// The device, inode and times of `st`.
DirStat dir_stat(const struct stat& st);

/// The entry's name: the last component of its path.
std::string_view name_of(const Child& child);

/// Sorts `children` into the natural order of their names.
void sort_by_name(std::vector<Child>& children);

}  // namespace tesmo::walk::detail
