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
#include <utility>
#include <variant>
#include <vector>

namespace tesmo::ingest {

/// One visited path. Paths are byte strings: names need not be UTF-8.
struct WalkEntry {
  std::string path;
  /// A regular file after following symbolic links.
  bool is_file = false;
};

/// A failure met during the walk. Made by one constructor per kind, so that
/// it holds the fields of its kind alone.
class WalkError {
 public:
  enum class Kind { Io, Loop, Other };

  /// The operating-system error `errnum` met on `path`.
  static WalkError io(std::string path, int errnum);
  /// The symbolic link `link` leads to its ancestor directory `ancestor`.
  static WalkError loop(std::string link, std::string ancestor);
  /// Anything else (an exception, a thread that could not be started);
  /// `text` says what and is the message.
  static WalkError other(std::string text);

  Kind kind() const { return kind_; }
  /// The entry (Io) or the link (Loop) the error is tied to; empty for Other.
  const std::string& path() const { return path_; }
  /// "IO error for operation on {path}: {error}", "File system loop found:
  /// {link} points to an ancestor {ancestor}", or the text of Other. Paths
  /// are shown lossily.
  std::string message() const;
  /// True for an OS error of the kinds not-found or permission-denied: the
  /// entry is skipped and the walk goes on.
  bool is_skippable() const;

 private:
  WalkError(Kind kind, std::string path, int os_error, std::string detail)
      : kind_(kind), path_(std::move(path)), os_error_(os_error), detail_(std::move(detail)) {}

  Kind kind_;
  std::string path_;
  int os_error_;        // Io
  std::string detail_;  // Loop: the ancestor; Other: the text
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
