#include "tesmo_ingest/utf8_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <base/os_error.h>
#include <base/text.h>
#include <base/unique_fd.h>

namespace tesmo_ingest {


tl::expected<std::string, ReadError> read_utf8_file(const std::string& path) {
  // Closed when the read ends, whichever way.
  const tesmo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return tl::unexpected(ReadError{true, tesmo::os_error_message(errno)});
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(ReadError{false, tesmo::os_error_message(errno)});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text::is_utf8(content)) {
    return tl::unexpected(ReadError{false, "stream did not contain valid UTF-8"});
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
