#pragma once
// Writing a whole buffer to a file descriptor.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace tesmo {

/// Writes all of `data` to `fd`, going on after short writes and signals;
/// 0 or the errno of the failed write.
inline int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tesmo
