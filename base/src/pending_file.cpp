#include "base/pending_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace tesmo {

namespace {

// The characters of the random part of a hidden temporary name.
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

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

// The hidden name beside `name` that temporary names begin with.
std::string hidden(std::string_view name) { return fmt::format(".{}.", name); }

bool all_of(std::string_view text, bool (*is)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return kNameChars.find(c) != std::string_view::npos; }

// A new empty file in `dir` with a unique hidden name for `name`, made
// only where nothing is (O_EXCL never follows a link). Sets `temporary`;
// its descriptor, or the errno.
tl::expected<UniqueFd, int> make_temp(int dir, std::string_view name, std::string& temporary) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kRandomLength];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      // Only the chance of a clash rests on it: O_EXCL keeps the name unique.
      timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15u ^
                       static_cast<uint64_t>(::getpid()) << 20 ^ attempt;
      for (unsigned char& byte : random) {
        byte = static_cast<unsigned char>(mixed);
        mixed = mixed >> 8 | mixed << 56;
      }
    }
    temporary = hidden(name);
    for (const unsigned char byte : random) temporary += kNameChars[byte % kNameChars.size()];
    const int fd = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary.clear();
  return tl::unexpected(error);
}

// Gives the unnamed file `fd` a hidden name of its own beside `name` in
// `dir`, from which a rename replaces the target (a link cannot). Sets
// `temporary`; 0 or the errno.
int name_unnamed(int fd, int dir, std::string_view name, std::string& temporary) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temporary = fmt::format("{}{}.{}", hidden(name), ::getpid(), attempt);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) {
      temporary.clear();
      return errno;
    }
  }
  temporary.clear();
  return EEXIST;
}

}  // namespace

bool is_temporary_name(std::string_view entry, std::string_view name) {
  const std::string prefix = hidden(name);
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = entry.substr(prefix.size());
  if (rest.size() == kRandomLength && all_of(rest, is_name_char)) return true;
  const std::size_t dot = rest.find('.');
  return dot != std::string_view::npos && all_of(rest.substr(0, dot), is_digit) &&
         all_of(rest.substr(dot + 1), is_digit);
}

tl::expected<UniqueFd, int> scratch_file(std::string pattern) {
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  ::unlink(pattern.c_str());
  return UniqueFd(fd);
}

tl::expected<PendingFile, int> PendingFile::create(std::string path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    struct stat st {};
    return tl::unexpected(::stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
  }
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // A path to the directory is enough: nothing is listed or read in it.
  const UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return tl::unexpected(errno);
  return create_at(dir_fd.get(), std::move(name), std::move(path));
}

tl::expected<PendingFile, int> PendingFile::create_at(int dir_fd, std::string name, std::string path) {
  UniqueFd dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir) return tl::unexpected(errno);
  // A directory in the file's place would fail only at the final rename,
  // after all the work.
  struct stat target {};
  if (::fstatat(dir.get(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
    return tl::unexpected(EISDIR);
  }
  // Naming an unnamed file later goes through /proc/self/fd.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(std::move(dir), std::move(name), std::move(path), {}, UniqueFd(fd));
    // File systems and kernels without unnamed files refuse them so.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return tl::unexpected(errno);
  }
  std::string temporary;
  auto fd = make_temp(dir.get(), name, temporary);
  if (!fd) return tl::unexpected(fd.error());
  return PendingFile(std::move(dir), std::move(name), std::move(path), std::move(temporary),
                     std::move(*fd));
}

PendingFile::PendingFile(UniqueFd dir, std::string name, std::string path, std::string temporary,
                         UniqueFd fd)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::move(other.fd_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    drop();
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    temporary_ = std::exchange(other.temporary_, std::string());
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  fd_.reset();
  if (!temporary_.empty()) ::unlinkat(dir_.get(), temporary_.c_str(), 0);
  temporary_.clear();
}

tl::expected<void, PendingFile::Failure> PendingFile::publish() {
  using Stage = Failure::Stage;
  if (::fchmod(fd_.get(), 0666 & ~process_umask()) != 0 || ::fsync(fd_.get()) != 0) {
    return tl::unexpected(Failure{Stage::Write, errno});
  }
  if (temporary_.empty()) {
    if (const int e = name_unnamed(fd_.get(), dir_.get(), name_, temporary_); e != 0) {
      return tl::unexpected(Failure{Stage::Publish, e});
    }
  }
  if (::close(fd_.release()) != 0) return tl::unexpected(Failure{Stage::Write, errno});
  // A rename replaces whatever entry holds the name, a link included, and
  // never writes through it.
  if (::renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return tl::unexpected(Failure{Stage::Publish, errno});
  }
  temporary_.clear();
  return {};
}

}  // namespace tesmo
