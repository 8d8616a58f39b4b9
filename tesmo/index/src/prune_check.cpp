#include "tesmo/index/prune_check.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "base/unique_fd.h"

namespace tesmo::index {

PruneCheck::PruneCheck(const layout::Dataset& dataset, std::string_view walked, walk::SkippedPaths& skipped,
                       const record::SeenDirs* seen)
    : dataset_(dataset), walked_(walked), skipped_(skipped), seen_(seen) {}

tl::expected<PruneCheck::Verdict, IndexError> PruneCheck::verdict(const std::string& file) {
  if (skipped_.covers(file)) return Verdict{};
  // After an incremental walk, the nearest directory it met says what may
  // be gone: nothing from a directory it found unchanged.
  std::string_view unmounted;
  if (seen_ != nullptr) {
    for (std::string_view dir = path::parent_of(file); !dir.empty(); dir = path::parent_of(dir)) {
      const std::optional<record::SeenDirs::Seen> seen = seen_->seen(dir);
      if (seen == record::SeenDirs::Seen::Unchanged) return Verdict{};
      if (seen == record::SeenDirs::Seen::Unmounted) unmounted = dir;
      if (seen || dir == "/") break;
    }
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // A file that exists stays unless an ingest today would refuse its
    // path; unreadable netCDF attributes are no reason to remove it.
    auto metadata = dataset_.metadata_from_path(file);
    return Verdict{!metadata && metadata.error().kind() != layout::MetadataError::Kind::ExtractMetadata, {}};
  }
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) {
    return tl::unexpected(IndexError::prune(fmt::format("cannot check {}: {}", file, os_error_message(error))));
  }
  auto ancestor = nearest_ancestor_readable(file);
  if (!ancestor) return tl::unexpected(std::move(ancestor.error()));
  Verdict verdict{true, {}, std::string(unmounted)};
  // Files directly in the directory were deleted from it; a subtree that is
  // gone below a directory that stayed empty may be a file system that is
  // no longer mounted there.
  if (ancestor->empty && path::parent_of(file) != ancestor->dir) verdict.empty_ancestor = ancestor->dir;
  return verdict;
}

tl::expected<PruneCheck::Ancestor, IndexError> PruneCheck::nearest_ancestor_readable(
    std::string_view file) {
  std::string_view dir = path::parent_of(file);
  while (!dir.empty()) {
    if (dir == last_readable_) return Ancestor{last_readable_, last_empty_};
    const std::string text(dir);
    struct stat st {};
    if (::stat(text.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return tl::unexpected(IndexError::prune(fmt::format("cannot check {}: {}", text, os_error_message(errno))));
    }
    dir = path::parent_of(dir);
  }
  const std::string text(dir);
  if (dir.empty() || !path::encloses(walked_, dir)) {
    return tl::unexpected(IndexError::prune(
        fmt::format("cannot check {}: no directory above it exists inside {}", file, walked_)));
  }
  const UniqueDir handle(::opendir(text.c_str()));
  if (!handle) {
    return tl::unexpected(IndexError::prune(fmt::format("cannot read {}: {}", text, os_error_message(errno))));
  }
  bool empty = true;
  errno = 0;
  for (const dirent* entry = ::readdir(handle.get()); entry != nullptr;
       entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  const int read_error = errno;
  if (read_error != 0) {
    return tl::unexpected(IndexError::prune(fmt::format("cannot read {}: {}", text, os_error_message(read_error))));
  }
  last_readable_ = text;
  last_empty_ = empty;
  return Ancestor{last_readable_, last_empty_};
}

}  // namespace tesmo::index
