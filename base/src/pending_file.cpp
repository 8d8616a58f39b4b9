#include "base/pending_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace tesmo {

namespace {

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

// The directory of `path` ("." when it has none) and the hidden name beside
// it that temporary names begin with.
std::pair<std::string, std::string> directory_and_hidden(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", "." + path};
  return {path.substr(0, slash + 1), path.substr(0, slash + 1) + "." + path.substr(slash + 1)};
}

// An empty file with a unique name from `pattern` (ending in "XXXXXX",
// replaced in place); its descriptor, or the errno.
tl::expected<int, int> make_temp(std::string& pattern) {
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  return fd;
}

// Gives the unnamed file `fd` a hidden name of its own beside the target,
// from which a rename replaces the target (a link cannot). Sets `name`;
// 0 or the errno.
int name_unnamed(int fd, const std::string& hidden, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = fmt::format("{}.{}.{}", hidden, ::getpid(), attempt);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) {
      name.clear();
      return errno;
    }
  }
  name.clear();
  return EEXIST;
}

}  // namespace

tl::expected<UniqueFd, int> scratch_file(std::string pattern) {
  auto fd = make_temp(pattern);
  if (!fd) return tl::unexpected(fd.error());
  ::unlink(pattern.c_str());
  return UniqueFd(*fd);
}

tl::expected<PendingFile, int> PendingFile::create(std::string path) {
  // A directory in the file's place would fail only at the final rename,
  // after all the work.
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return tl::unexpected(EISDIR);
  }
  const auto [dir, hidden] = directory_and_hidden(path);
  // Naming an unnamed file later goes through /proc/self/fd.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(std::move(path), {}, UniqueFd(fd));
    // File systems and kernels without unnamed files refuse them so.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return tl::unexpected(errno);
  }
  std::string temporary = hidden + ".XXXXXX";
  auto fd = make_temp(temporary);
  if (!fd) return tl::unexpected(fd.error());
  return PendingFile(std::move(path), std::move(temporary), UniqueFd(*fd));
}

PendingFile::PendingFile(std::string path, std::string temporary, UniqueFd fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::move(other.fd_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    temporary_ = std::exchange(other.temporary_, std::string());
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

tl::expected<void, PendingFile::Failure> PendingFile::publish() {
  using Stage = Failure::Stage;
  if (::fchmod(fd_.get(), 0666 & ~process_umask()) != 0 || ::fsync(fd_.get()) != 0) {
    return tl::unexpected(Failure{Stage::Write, errno});
  }
  if (temporary_.empty()) {
    if (const int e = name_unnamed(fd_.get(), directory_and_hidden(path_).second, temporary_);
        e != 0) {
      return tl::unexpected(Failure{Stage::Publish, e});
    }
  }
  if (::close(fd_.release()) != 0) return tl::unexpected(Failure{Stage::Write, errno});
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return tl::unexpected(Failure{Stage::Publish, errno});
  }
  temporary_.clear();
  return {};
}

}  // namespace tesmo
