#pragma once
// Opening the files a run is configured from, which must be regular files,
// and reading a whole one that must be UTF-8 text.

#include <tl/expected.hpp>

#include <string>

#include <base/unique_fd.h>

namespace tesmo_ingest {

/// Why a file could not be opened or read.
struct ReadError {
  enum class Kind {
    Open,        // the file could not be opened
    Read,        // it could not be read whole (as UTF-8 text)
    NotRegular,  // it is a FIFO, a socket or a device
  };
  Kind kind = Kind::Open;
  /// The system's "No such file or directory (os error 2)"; for NotRegular
  /// what the file is instead: "a FIFO", "a character device", ...
  std::string message;

  /// The error with the file named: "couldn't open {path}: {message}",
  /// "couldn't read {path}: {message}" or "{path} is not a regular file but
  /// {message}".
  std::string describe(const std::string& path) const;
};

/// Opens `path` (following symbolic links) for reading when it is a regular
/// file. Anything else is refused before a byte is read: a FIFO without a
/// writer would wait for one for ever, and a device such as /dev/zero never
/// ends. A directory is the Read error "Is a directory (os error 21)", as
/// reading it would be. Never blocks: the type is checked before the open, and again on the
/// opened descriptor (the path may have been replaced in between), which is
/// opened without waiting for a FIFO's writer.
tl::expected<tesmo::UniqueFd, ReadError> open_regular_file(const std::string& path);

/// Reads a whole regular file (open_regular_file) and checks that it is
/// UTF-8. A byte-order mark at its start is dropped.
tl::expected<std::string, ReadError> read_utf8_file(const std::string& path);

}  // namespace tesmo_ingest
