#pragma once
// A file that a reader sees whole or not at all.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include <base/pending_file.h>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest {

/// The content goes to a file written aside in the target's directory
/// (tesmo::PendingFile), which commit() moves into place; destroyed without
/// a commit, the target is left as it was. Creating it checks early that
/// the target's directory can be written. Movable, not copyable.
class AtomicFile {
 public:
  /// Errors: "cannot write {path}: {system error}".
  static tl::expected<AtomicFile, AppError> create(std::string path);

  /// Writes `content`, flushes it to the disk and renames the file into
  /// place. Once only.
  tl::expected<void, AppError> commit(std::string_view content);

 private:
  explicit AtomicFile(tesmo::PendingFile file) : file_(std::move(file)) {}

  tesmo::PendingFile file_;
};

}  // namespace tesmo_ingest
