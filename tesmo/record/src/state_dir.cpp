#include "tesmo/record/state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "base/pending_file.h"
#include "own_file.h"
#include "tesmo/record/record_file.h"

namespace tesmo::record {

tl::expected<StateDir, RecordError> StateDir::open(std::string path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return tl::unexpected(RecordError::unusable(
        fmt::format("cannot open the state directory {}: {}", path, os_error_message(errno))));
  }
  return StateDir(std::move(path), std::move(fd));
}

std::string StateDir::path_of(std::string_view name) const { return path::join(path_, name); }

tl::expected<RecordLock, RecordError> RecordLock::take(const StateDir& dir, std::string_view name) {
  const std::string lock_name = fmt::format("{}.lock", name);
  const std::string path = dir.path_of(lock_name);
  auto fd = open_own(dir, lock_name, O_RDWR | O_CREAT);
  if (!fd) {
    if (fd.error().refused) return tl::unexpected(RecordError::refused(path, *fd.error().refused));
    return tl::unexpected(RecordError::unusable(
        fmt::format("cannot open the lock file {}: {}", path, os_error_message(fd.error().error))));
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd->get(), F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      return tl::unexpected(RecordError::unusable(fmt::format("another run is using the record {}", dir.path_of(name))));
    }
    return tl::unexpected(RecordError::unusable(fmt::format("cannot lock {}: {}", path, os_error_message(error))));
  }
  return RecordLock(std::move(*fd), std::string(name));
}

StaleTemporaries RecordLock::remove_stale_temporaries(const StateDir& dir) const {
  StaleTemporaries found;
  // A descriptor of its own: a directory stream reads and moves the one it has.
  UniqueDir listing;
  if (UniqueFd fd(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    listing = UniqueDir(::fdopendir(fd.get()));
    if (listing) fd.release();
  }
  if (!listing) {
    found.kept.push_back({dir.path(), fmt::format("cannot list it: {}", os_error_message(errno))});
    return found;
  }
  for (const dirent* entry = ::readdir(listing.get()); entry != nullptr; entry = ::readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (!is_temporary_name(entry_name, name_)) continue;
    const std::string path = dir.path_of(entry_name);
    struct stat st {};
    if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.kept.push_back({path, os_error_message(errno)});
      continue;
    }
    if (auto why = unfit(st)) {
      found.kept.push_back({path, std::move(*why)});
    } else if (::unlinkat(dir.fd(), entry->d_name, 0) == 0) {
      found.removed.push_back(path);
    } else if (errno != ENOENT) {
      found.kept.push_back({path, os_error_message(errno)});
    }
  }
  return found;
}

std::optional<std::string> record_dataset(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  auto dir = StateDir::open(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  if (!dir) return std::nullopt;
  auto header = read_record_header(*dir, std::string_view(path).substr(slash + 1));
  if (!header) return std::nullopt;
  return std::move(header->dataset);
}

}  // namespace tesmo::record
