#pragma once
// The one way the program writes a file that readers must see whole or not
// at all (the report, the catalogue, the records of --incremental): it is
// written aside in the target's directory and moved into place in one rename.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tesmo {

/// A file being written for `path`. Where the file system has unnamed files
/// (O_TMPFILE) it has no name until publish(), so that nothing is left
/// behind whatever ends the process; elsewhere it has a hidden name beside
/// the target (".{name}.XXXXXX"), removed when it is dropped. Dropped
/// without publish(), the target stays as it was. Every step happens in the
/// directory opened at creation, and the temporary name is taken only when
/// nothing is there, so that a link planted beside the target is never
/// written through. Movable, not copyable.
class PendingFile {
 public:
  /// Where publishing failed: writing the content out (fsync, close) or
  /// moving the file into place (naming, rename).
  struct Failure {
    enum class Stage { Write, Publish };
    Stage stage;
    int error;  // errno
  };

  /// Refuses a target that is a directory (EISDIR) and a directory that
  /// cannot be written, before anything is done; the errno.
  static tl::expected<PendingFile, int> create(std::string path);
  /// The same for the file `name` in the directory open as `dir_fd` (which
  /// is duplicated, not taken); `path` is the target as path() shows it.
  static tl::expected<PendingFile, int> create_at(int dir_fd, std::string name, std::string path);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  /// The descriptor to write the content to.
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  /// Gives the file the mode any file the user creates gets (0666 less the
  /// umask), flushes it to the disk and renames it into place. Once only.
  tl::expected<void, Failure> publish();

 private:
  PendingFile(UniqueFd dir, std::string name, std::string path, std::string temporary, UniqueFd fd);
  void drop();

  UniqueFd dir_;
  std::string name_;       // the target's name in dir_
  std::string path_;
  std::string temporary_;  // its hidden name in dir_; empty while unnamed or once published
  UniqueFd fd_;
};

/// Whether `entry`, a name in a directory, is a name PendingFile gives the
/// temporary of the file `name` beside it: ".{name}.XXXXXX" (six letters or
/// digits) while it is written where there are no unnamed files, and
/// ".{name}.{pid}.{n}" once an unnamed file is named for its rename. Only a
/// process killed while it wrote leaves one behind.
bool is_temporary_name(std::string_view entry, std::string_view name);

/// A scratch file with no name, made beside others from `pattern` (a path
/// ending in "XXXXXX") and unlinked at once, so that nothing is left behind
/// whatever ends the process; its descriptor, or the errno.
tl::expected<UniqueFd, int> scratch_file(std::string pattern);

}  // namespace tesmo
