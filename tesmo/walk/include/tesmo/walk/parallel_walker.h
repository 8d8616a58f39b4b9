#pragma once
// The directory walk of the engine: it reads listings ahead of its consumer
// on a pool of threads, for file systems where every directory open and
// every `stat` is a round trip to a metadata server. With a pool of no
// threads the consumer reads every listing itself, in the order of the
// visit: the serial walk is that special case, not a second walker.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesmo/walk/walk_result.h"

namespace tesmo::walk {

/// A fixed set of threads that read directory listings (and the `stat`s of
/// their entries) for every `ParallelWalker` attached to it, so that many
/// walks at once do not multiply the load on the file system. Walks take
/// turns. The pool must outlive its walkers; destroying it joins its threads.
/// Not copyable, not movable; its walkers may run on any threads.
///
/// It is a pool of its own kind, not a queue of tasks: its threads choose
/// their next directory among all its walks by the order in which each
/// consumer will need them, and stop when a walk's window is full.
class WalkPool {
 public:
  /// `threads` reading threads; with none, every walker reads each listing
  /// on its consumer's thread when the visit reaches it (the serial walk).
  explicit WalkPool(unsigned threads);
  ~WalkPool();
  WalkPool(const WalkPool&) = delete;
  WalkPool& operator=(const WalkPool&) = delete;

  unsigned threads() const;

  struct Shared;  // the state the threads and the walkers share

 private:
  friend class ParallelWalker;
  std::shared_ptr<Shared> shared_;
};

/// What a walk knows of the directories from an earlier walk. Called from
/// the pool's threads at once; must outlive the walk.
class KnownDirs {
 public:
  virtual ~KnownDirs() = default;
  /// The names of the subdirectories of the directory at `path` when `now`
  /// (what `stat` gives for it) shows that it holds what it held then; null
  /// when it is to be read.
  virtual const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                            const DirStat& now) const = 0;
};

struct ParallelWalkLimits {
  /// Most entries a walk holds in listings read ahead of its consumer,
  /// counting listings being read. A speculative read that would pass it is
  /// given up and the directory is read only once the consumer reaches it, so
  /// a few huge directories cannot fill memory. The listing the consumer
  /// needs next is always read, whatever its size.
  std::size_t window_entries = 1 << 15;
};

/// Walks the tree below `start`, the start itself the first result: each
/// directory before its contents, following symbolic links. A link to a
/// directory that encloses it (one of the directories being visited, or one
/// above the start: see enclosing_dirs()) is a loop error, after which the
/// walk goes on with the link's next sibling; so is, as an OS error, a link
/// that cannot be resolved for too many levels of links. An entry whose
/// path is longer than the system allows is the error ENAMETOOLONG, and
/// nothing below it is read. A directory whose listing cannot be read is a
/// listing error.
///
/// A file's type is taken from its directory entry; `stat` is called only
/// for symbolic links, entries of unknown type and directories, whose
/// device and inode detect loops. Listings are read ahead by a `WalkPool`.
/// Listings are read whole and their handles closed before their entries
/// are used, so at most one directory handle per pool thread (plus one for
/// the consumer) is open at any time, whatever the depth. A directory the
/// pool has not reached yet when the consumer needs it is read by the
/// consumer itself. `next()` is called by one thread at a time. Movable, not
/// copyable; destroying it withdraws its work from the pool and waits for
/// its reads in progress.
///
/// With `known`, a directory that it names unchanged is not read: the walk
/// yields it marked unchanged and goes on into the subdirectories it names,
/// each found with one `stat` and checked the same way, but yields none of
/// its files.
///
/// With `read_ahead` false the consumer reads every listing itself, as in a
/// serial walk, and the pool takes no part until read_ahead() is called: a
/// walk that turns out small is then read on one thread, without a hand-off
/// per directory.
class ParallelWalker {
 public:
  ParallelWalker(WalkPool& pool, std::string start, ParallelWalkLimits limits = {},
                 const KnownDirs* known = nullptr, bool read_ahead = true);
  ~ParallelWalker();
  ParallelWalker(ParallelWalker&&) noexcept;
  ParallelWalker& operator=(ParallelWalker&&) noexcept;
  ParallelWalker(const ParallelWalker&) = delete;
  ParallelWalker& operator=(const ParallelWalker&) = delete;

  /// The next result, or nullopt when the walk is finished.
  std::optional<WalkResult> next();

  /// Lets the pool read ahead from here on (of a walker made without
  /// `read_ahead`): every directory met and not read yet joins the pool's
  /// work. Called by the consumer's thread, between calls of next().
  void read_ahead();

  /// How many directories the walk has met and not read yet, the one just
  /// yielded included: those the pool could read at once. Counted only
  /// until read_ahead().
  std::size_t unread_dirs() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tesmo::walk
