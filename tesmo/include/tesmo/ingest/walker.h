#pragma once
// A recursive directory walker for dataset trees: follows symbolic links
// (with loop detection), visits each directory's entries in descending
// natural order of their names ("v10" before "v9"; byte order for names
// without digits), and yields a directory before its contents.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmo::ingest {

/// One visited path. Paths are byte strings: names need not be UTF-8.
struct WalkEntry {
  std::string path;
  /// A regular file after following symbolic links.
  bool is_file = false;
};

/// A failure met during the walk.
struct WalkError {
  enum class Kind {
    Io,    // an operating-system error (os_error), tied to `path` when known
    Loop,  // a symbolic link at `path` leads to its ancestor `ancestor`
    Other  // anything else; `text` says what
  };
  Kind kind = Kind::Io;
  std::optional<std::string> path;
  int os_error = 0;
  std::string ancestor;
  std::string text;

  /// "IO error for operation on {path}: {error}", the OS error's text alone
  /// when no path is known, or "File system loop found: {child} points to an
  /// ancestor {ancestor}". Paths are shown lossily.
  std::string message() const;
  /// True for an OS error of the kinds not-found or permission-denied: the
  /// entry is skipped and the walk goes on.
  bool is_skippable() const;
};

using WalkResult = std::variant<WalkEntry, WalkError>;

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
  // an error instead when it cannot be read or is its own ancestor.
  std::optional<WalkError> descend(const std::string& path, dev_t dev, ino_t ino);

  std::string start_;
  bool started_ = false;
  std::vector<Frame> stack_;
  // A directory just yielded whose contents come next.
  std::optional<std::string> pending_dir_;
  dev_t pending_dev_ = 0;
  ino_t pending_ino_ = 0;
};

}  // namespace tesmo::ingest
