#pragma once
// A file that a reader sees whole or not at all.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest {

/// The content goes to a temporary file in the target's directory, which
/// commit() renames into place; destroyed without a commit, the temporary
/// file is removed and the target left as it was. Creating it checks early
/// that the target's directory can be written. Movable, not copyable.
class AtomicFile {
 public:
  /// Errors: "cannot write {path}: {system error}".
  static tl::expected<AtomicFile, AppError> create(std::string path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Writes `content`, flushes it to the disk and renames the file into
  /// place. Once only.
  tl::expected<void, AppError> commit(std::string_view content);

 private:
  AtomicFile(std::string path, std::string temporary, int fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

  std::string path_;
  std::string temporary_;  // empty once renamed or removed
  int fd_ = -1;
};

}  // namespace tesmo_ingest
