#include "tesmo/record/state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "base/pending_file.h"
#include "base/write_all.h"

namespace tesmo::record {

namespace {

// The whole file open as `fd`, or its first `limit` bytes.
tl::expected<std::string, std::string> slurp(const UniqueFd& fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return tl::unexpected(fmt::format("cannot read it: {}", os_error_message(errno)));
  }
  std::string content;
  content.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t have = 0;
  while (have < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(fmt::format("cannot read it: {}", os_error_message(errno)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // A file that grew while it was read is read to its end.
    if (have == content.size() && content.size() < limit) content.resize(std::min(limit, 2 * content.size()));
  }
  content.resize(have);
  return content;
}

// What makes an entry unfit to be a file of a record: anything but a
// regular file of the user running the program.
std::optional<std::string> unfit(const struct stat& st) {
  const char* kind = nullptr;
  if (S_ISLNK(st.st_mode)) kind = "a symbolic link";
  else if (S_ISDIR(st.st_mode)) kind = "a directory";
  else if (S_ISFIFO(st.st_mode)) kind = "a FIFO";
  else if (S_ISSOCK(st.st_mode)) kind = "a socket";
  else if (S_ISCHR(st.st_mode)) kind = "a character device";
  else if (S_ISBLK(st.st_mode)) kind = "a block device";
  else if (!S_ISREG(st.st_mode)) kind = "an entry of another kind";
  if (kind != nullptr) return fmt::format("it is {}, not a regular file", kind);
  if (st.st_uid != ::geteuid()) {
    return fmt::format("it is owned by user {}, not by the user running this program ({})", st.st_uid,
                       ::geteuid());
  }
  return std::nullopt;
}

// Why a file of a record could not be opened: refused as unfit (`why`
// says how), or the errno.
struct OpenFailure {
  std::optional<std::string> refused;
  int error = 0;
};

// Opens `name` in `dir` when it is a regular file of this user, never
// through a link and without waiting for the other end of a FIFO; with
// O_CREAT in `flags`, makes it (mode 0600) when it is missing. What stands
// there is looked at before it is opened, so that nothing but a regular
// file is opened at all, and the open file is looked at again, since the
// entry may have been replaced in between.
tl::expected<UniqueFd, OpenFailure> open_own(const StateDir& dir, const std::string& name, int flags) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  UniqueFd fd(::openat(dir.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return tl::unexpected(OpenFailure{"it is a symbolic link, not a regular file", 0});
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(OpenFailure{std::nullopt, errno});
  if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  return fd;
}


// Reads the record; with `header_only` only its first lines, up to the
// start time.
tl::expected<StateRecord, RecordError> read(const StateDir& dir, std::string_view name, bool header_only) {
  const std::string file(name);
  auto fd = open_own(dir, file, O_RDONLY);
  if (!fd) {
    const OpenFailure& failure = fd.error();
    if (failure.refused) return tl::unexpected(RecordError::refused(dir.path_of(name), *failure.refused));
    std::string why = fmt::format("cannot open it: {}", os_error_message(failure.error));
    if (failure.error == ENOENT) return tl::unexpected(RecordError::missing(std::move(why)));
    return tl::unexpected(RecordError::unreadable(std::move(why)));
  }
  auto content = slurp(*fd, header_only ? std::size_t{1} << 16 : std::numeric_limits<std::size_t>::max());
  if (!content) return tl::unexpected(RecordError::unreadable(std::move(content.error())));
  auto record = parse_record(*content, header_only);
  if (!record) return tl::unexpected(RecordError::unreadable(std::move(record.error())));
  return std::move(*record);
}

}  // namespace

tl::expected<StateDir, RecordError> StateDir::open(std::string path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return tl::unexpected(RecordError::unusable(
        fmt::format("cannot open the state directory {}: {}", path, os_error_message(errno))));
  }
  return StateDir(std::move(path), std::move(fd));
}

std::string StateDir::path_of(std::string_view name) const { return path::join(path_, name); }

tl::expected<StateRecord, RecordError> read_record(const StateDir& dir, std::string_view name) {
  return read(dir, name, false);
}

tl::expected<StateRecord, RecordError> read_record_header(const StateDir& dir, std::string_view name) {
  return read(dir, name, true);
}

tl::expected<void, std::string> write_record(const StateDir& dir, std::string_view name,
                                             const StateRecord& record) {
  auto pending = PendingFile::create_at(dir.fd(), std::string(name), dir.path_of(name));
  if (!pending) return tl::unexpected(fmt::format("cannot create it: {}", os_error_message(pending.error())));
  int error = 0;
  format_record(record, [&](std::string_view chunk) {
    if (error == 0) error = write_all(pending->fd(), chunk);
  });
  if (error != 0) return tl::unexpected(fmt::format("cannot write it: {}", os_error_message(error)));
  if (auto published = pending->publish(); !published) {
    return tl::unexpected(fmt::format("cannot {} it: {}",
                                      published.error().stage == PendingFile::Failure::Stage::Write
                                          ? "write"
                                          : "replace",
                                      os_error_message(published.error().error)));
  }
  return {};
}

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

TemporaryNames TemporaryNames::list(const StateDir& dir) {
  TemporaryNames names;
  // A descriptor of its own: a directory stream reads and moves the one it has.
  UniqueDir listing;
  if (UniqueFd fd(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd) {
    listing = UniqueDir(::fdopendir(fd.get()));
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
  for (auto it = std::lower_bound(hidden_.begin(), hidden_.end(), prefix);
       it != hidden_.end() && std::string_view(*it).starts_with(prefix); ++it) {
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
  auto header = read_record_header(*dir, std::string_view(path).substr(slash + 1));
  if (!header) return std::nullopt;
  return std::move(header->dataset);
}

}  // namespace tesmo::record
