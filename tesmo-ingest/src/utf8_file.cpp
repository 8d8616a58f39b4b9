#include "tesmo_ingest/utf8_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <base/os_error.h>
#include <base/text.h>

namespace tesmo_ingest {

namespace {

ReadError os_error(ReadError::Kind kind, int errnum) {
  return ReadError{kind, tesmo::os_error_message(errnum)};
}

// What a file of `mode` is, for the message that refuses it.
std::string_view file_type(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of an unknown type";
}

// A directory is refused as reading it would be, "Is a directory".
tl::unexpected<ReadError> not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return tl::unexpected(os_error(ReadError::Kind::Read, EISDIR));
  return tl::unexpected(ReadError{ReadError::Kind::NotRegular, std::string(file_type(mode))});
}

}  // namespace

std::string ReadError::describe(const std::string& path) const {
  const std::string shown = text::lossy_utf8(path);
  switch (kind) {
    case Kind::Open: return fmt::format("couldn't open {}: {}", shown, message);
    case Kind::Read: return fmt::format("couldn't read {}: {}", shown, message);
    case Kind::NotRegular: return fmt::format("{} is not a regular file but {}", shown, message);
  }
  return message;
}

tl::expected<tesmo::UniqueFd, ReadError> open_regular_file(const std::string& path) {
  // Looked at first, so that a device is not even opened (opening one may
  // act on it: a tape rewinds, a terminal is claimed).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tl::unexpected(os_error(ReadError::Kind::Open, errno));
  if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
  tesmo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return tl::unexpected(os_error(ReadError::Kind::Open, errno));
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(os_error(ReadError::Kind::Read, errno));
  if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
  // From here on the descriptor reads as any other.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return tl::unexpected(os_error(ReadError::Kind::Read, errno));
  }
  return fd;
}

tl::expected<std::string, ReadError> read_utf8_file(const std::string& path) {
  // Closed when the read ends, whichever way.
  auto fd = open_regular_file(path);
  if (!fd) return tl::unexpected(std::move(fd.error()));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(ReadError::Kind::Read, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text::is_utf8(content)) {
    return tl::unexpected(ReadError{ReadError::Kind::Read, "stream did not contain valid UTF-8"});
  }
  // Editors on some systems start UTF-8 files with a byte-order mark, which
  // is no part of the text.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(content).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    content.erase(0, kByteOrderMark.size());
  }
  return content;
}

}  // namespace tesmo_ingest
