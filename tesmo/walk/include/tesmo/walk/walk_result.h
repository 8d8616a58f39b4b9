#pragma once
// What a directory walk yields: the entries of a dataset tree in the order
// of the visit (each directory before its contents, the entries of a
// directory in descending natural order of their names: "v10" before "v9",
// byte order for names without digits), and the failures met on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tesmo/layout/skip_reason.h"

namespace tesmo::walk {

/// A directory as `stat` gives it: its identity and its two times.
struct DirStat {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool operator==(const DirStat&) const = default;
};

/// One visited path. Paths are byte strings: names need not be UTF-8.
struct WalkEntry {
  std::string path;
  /// A regular file after following symbolic links.
  bool is_file = false;
  /// For a directory that the walk enters: what `stat` gave for it.
  std::optional<DirStat> dir = std::nullopt;
  /// A directory that an earlier walk saw as it is now: its files are not
  /// listed, only its subdirectories, which the earlier walk named.
  bool unchanged = false;
};

/// A failure met during the walk. Made by one constructor per kind, so that
/// it holds the fields of its kind alone.
class WalkError {
 public:
  enum class Kind { Io, Loop, Other };

  /// The operating-system error `errnum` met on the entry `path`.
  static WalkError io(std::string path, int errnum);
  /// The operating-system error `errnum` met reading the listing of the
  /// directory `path`.
  static WalkError listing(std::string path, int errnum);
  /// The symbolic link `link` leads to `ancestor`, a directory that encloses it.
  static WalkError loop(std::string link, std::string ancestor);
  /// Anything else (an exception, a thread that could not be started);
  /// `text` says what and is the message.
  static WalkError other(std::string text);

  Kind kind() const { return kind_; }
  /// The entry or directory (Io) or the link (Loop) the error is tied to;
  /// empty for Other.
  const std::string& path() const { return path_; }
  /// "IO error for operation on {path}: {error}", "File system loop found:
  /// {link} points to an ancestor {ancestor}", or the text of Other. Paths
  /// are shown lossily.
  std::string message() const;

  /// Why the entry is skipped when the walk goes on past it: a symbolic
  /// link that leads to an enclosing directory or cannot be resolved for
  /// too many levels of links (a cycle) is a loop; an entry that is not
  /// found, is not accessible or whose path is longer than the system
  /// allows is broken. Nullopt for the errors that end the walk.
  std::optional<layout::SkipReason> skip_reason() const;
  /// The warning for a skipped entry: the loop's message, "File system loop
  /// found: {path} cannot be resolved", "cannot read directory, skipping:
  /// {path}" or "found broken file, skipping: {path}". Paths are shown
  /// lossily, as a log record carries them (log::record_text).
  std::string skip_warning() const;
  /// The operating-system error as text ("Permission denied (os error
  /// 13)"); empty when there is none.
  std::string cause() const;

 private:
  WalkError(Kind kind, std::string path, int os_error, bool listing, std::string detail)
      : kind_(kind),
        path_(std::move(path)),
        os_error_(os_error),
        listing_(listing),
        detail_(std::move(detail)) {}

  Kind kind_;
  std::string path_;
  int os_error_;        // Io
  bool listing_;        // Io: the listing of the directory at path_ failed
  std::string detail_;  // Loop: the ancestor; Other: the text
};

using WalkResult = std::variant<WalkEntry, WalkError>;

}  // namespace tesmo::walk
