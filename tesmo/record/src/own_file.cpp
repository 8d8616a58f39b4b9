/*
 * Opens a record file only if unfit() accepts what stands at its name, judged first by name and
 * then through the open descriptor. A refusal carries a reason and an error of 0; any other
 * failure carries just the errno, from which a caller can tell a missing file from an unreadable
 * one.
 */
#include "own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

namespace tesmo::record {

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

tl::expected<UniqueFd, OpenFailure> open_own(const StateDir& dir, const std::string& name, int flags) {
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  // A link put there since the look above makes this fail with ELOOP, reported below as a refusal.
  UniqueFd fd(::openat(dir.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return tl::unexpected(OpenFailure{"it is a symbolic link, not a regular file", 0});
    return tl::unexpected(OpenFailure{std::nullopt, errno});
  }
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(OpenFailure{std::nullopt, errno});
  if (auto why = unfit(st)) return tl::unexpected(OpenFailure{std::move(why), 0});
  return fd;
}

}  // namespace tesmo::record
