#include "base/std_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tesmo::std_output {

namespace {

// The first failure of each standard stream, kept for the whole process.
std::atomic<int> g_stdout_error{0};
std::atomic<int> g_stderr_error{0};

std::atomic<int>* failure_of(std::FILE* stream) {
  if (stream == stdout) return &g_stdout_error;
  if (stream == stderr) return &g_stderr_error;
  return nullptr;
}

}  // namespace

int write(std::FILE* stream, std::string_view text) {
  errno = 0;
  bool failed = false;
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    failed = true;
    error = errno;
  }
  // Flushed also after a failed write, so that nothing of it waits in the
  // stream's buffer to come out before a later text.
  if (std::fflush(stream) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (!failed) return 0;
  // A failure that left no errno (which the C library does not promise)
  // still counts as one.
  if (error == 0) error = EIO;
  if (std::atomic<int>* kept = failure_of(stream)) {
    int none = 0;
    kept->compare_exchange_strong(none, error);
  }
  return error;
}

void hold_missing_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, the ones below being open.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) ::close(held);
    if (fd == STDOUT_FILENO) g_stdout_error.store(EBADF);
    if (fd == STDERR_FILENO) g_stderr_error.store(EBADF);
  }
}

int first_error(std::FILE* stream) {
  const std::atomic<int>* kept = failure_of(stream);
  return kept != nullptr ? kept->load() : 0;
}

}  // namespace tesmo::std_output
