/*
 * Opens a state directory and handles what surrounds one record in it: its lock, the temporary
 * files left over and its header. A StateDir carries a path, used for messages, and a descriptor,
 * against which the file calls look up names. RecordLock::take comes first, since removing stale
 * temporaries is done on the lock it returns, with the names picked from a TemporaryNames listing.
 */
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
  // The zeroed fields count: l_start and l_len of 0 cover the whole file, and an open file
  // description lock needs l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // This does not wait: a lock held elsewhere fails at once. The lock lasts as long as the open
  // file description, so the descriptor moves into the result.
  if (::fcntl(fd->get(), F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      return tl::unexpected(RecordError::unusable(fmt::format("another run is using the record {}", dir.path_of(name))));
    }
    return tl::unexpected(RecordError::unusable(fmt::format("cannot lock {}: {}", path, os_error_message(error))));
  }
  return RecordLock(std::move(*fd), std::string(name));
}

TemporaryNames TemporaryNames::list(const StateDir& dir) {
  TemporaryNames names;
  // A descriptor of its own: a directory stream reads and moves the one it has.
  UniqueDir listing;
  if (UniqueFd fd(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    listing = UniqueDir(::fdopendir(fd.get()));
    // The stream now owns the descriptor; without the release it would be closed twice.
    if (listing) fd.release();
  }
  if (!listing) {
    names.failure_ = fmt::format("cannot list it: {}", os_error_message(errno));
    return names;
  }
  // Every temporary file's name begins with a dot; the records and their
  // locks, which fill the directory, do not.
  for (const dirent* entry = ::readdir(listing.get()); entry != nullptr; entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.') names.hidden_.emplace_back(entry->d_name);
  }
  std::sort(names.hidden_.begin(), names.hidden_.end());
  return names;
}

std::vector<std::string> TemporaryNames::of(std::string_view name) const {
  // Those of the record are among the names that begin with ".{name}.".
  const std::string prefix = fmt::format(".{}.", name);
  std::vector<std::string> found;
  // Sorting puts names with one prefix side by side: among ".a.1", ".b.1", ".b.2" and ".c.1", the
  // prefix ".b." starts at the second and stops at the fourth.
  for (auto it = std::lower_bound(hidden_.begin(), hidden_.end(), prefix);
       it != hidden_.end() && std::string_view(*it).starts_with(prefix); ++it) {
    // The prefix is not enough: ".a." also begins a name made for a record called "a.b".
    if (is_temporary_name(*it, name)) found.push_back(*it);
  }
  return found;
}

StaleTemporaries RecordLock::remove_stale_temporaries(const StateDir& dir) const {
  return remove_stale_temporaries(dir, TemporaryNames::list(dir));
}

StaleTemporaries RecordLock::remove_stale_temporaries(const StateDir& dir,
                                                      const TemporaryNames& listed) const {
  StaleTemporaries found;
  if (listed.failure()) {
    found.kept.push_back({dir.path(), *listed.failure()});
    return found;
  }
  for (const std::string& entry_name : listed.of(name_)) {
    const std::string path = dir.path_of(entry_name);
    struct stat st {};
    // A link is judged itself, not its target. A file gone since the listing is neither kept nor
    // removed.
    if (::fstatat(dir.fd(), entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) found.kept.push_back({path, os_error_message(errno)});
      continue;
    }
    if (auto why = unfit(st)) {
      found.kept.push_back({path, std::move(*why)});
    } else if (::unlinkat(dir.fd(), entry_name.c_str(), 0) == 0) {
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
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  auto header = read_record_header(*dir, std::string_view(path).substr(slash + 1));
  if (!header) return std::nullopt;
  return std::move(header->dataset);
}

}  // namespace tesmo::record
