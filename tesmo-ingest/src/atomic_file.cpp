#include "tesmo_ingest/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <base/os_error.h>
#include <base/text.h>

namespace tesmo_ingest {

namespace {

AppError write_error(const std::string& path, int errnum) {
  return AppError{"cannot write " + text::lossy_utf8(path) + ": " + tesmo::os_error_message(errnum),
                  {}};
}

// The file mode creation mask, read without changing it (umask() would set
// it, racing with threads that create files meanwhile).
mode_t process_umask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 022;
  unsigned mask = 022;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask);
}

}  // namespace

tl::expected<AtomicFile, AppError> AtomicFile::create(std::string path) {
  // A directory in the file's place would fail only at the final rename,
  // after all the work.
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return tl::unexpected(write_error(path, EISDIR));
  }
  // A hidden name in the same directory, so that the rename stays on one
  // file system and a listing of the directory does not show it.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = dir + "." + name + ".XXXXXX";
  std::vector<char> buffer(temporary.begin(), temporary.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(write_error(path, errno));
  temporary.assign(buffer.data());
  // mkostemp makes the file readable by its owner alone; the file gets the
  // mode any file the user creates gets.
  ::fchmod(fd, 0666 & ~process_umask());
  return AtomicFile(std::move(path), std::move(temporary), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

tl::expected<void, AppError> AtomicFile::commit(std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd_, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(write_error(path_, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd_) != 0) return tl::unexpected(write_error(path_, errno));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return tl::unexpected(write_error(path_, errno));
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return tl::unexpected(write_error(path_, errno));
  }
  temporary_.clear();
  return {};
}

}  // namespace tesmo_ingest
