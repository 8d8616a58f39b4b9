/*
 * Runs prompt() against a replaced standard input and checks its answer, its output and its error
 * texts. Each case puts a pipe or a directory on descriptor 0, captures standard output around the
 * call, and restores both afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"
#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {
namespace {

// Points standard input at `fd` for the duration of a test. What the stream
// buffered from the descriptor before is dropped each way.
class StdinFrom {
 public:
  // Takes ownership of `fd`: after dup2 only descriptor 0 refers to it. Clearing the stream's
  // flags keeps an earlier end of file from failing the next read.
  explicit StdinFrom(int fd) : saved_(dup(0)) {
    __fpurge(stdin);
    dup2(fd, 0);
    close(fd);
    std::clearerr(stdin);
  }
  ~StdinFrom() {
    __fpurge(stdin);
    dup2(saved_, 0);
    close(saved_);
    std::clearerr(stdin);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

// Writes everything before anyone reads, so `text` must fit the pipe's buffer. With the write end
// closed, the reader meets end of file after it.
int pipe_with(const std::string& text) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  return fds[0];
}

TEST(Prompt, AsksOnceAndReadsOneLine) {
  // The second line says yes, so a false answer shows that the first line decided.
  const StdinFrom input(pipe_with("n\ny\n"));
  testing::internal::CaptureStdout();
  const auto answer = prompt("Continue? [y/N]");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Continue? [y/N] ");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST(Prompt, ReadFailuresAreErrors) {
  testing_support::TempDir dir;
  {
    // Reading a directory fails with the system's error.
    const StdinFrom input(open(dir.path().c_str(), O_RDONLY));
    testing::internal::CaptureStdout();
    const auto answer = prompt("Q");
    // Ends the capture before the assertion, which returns from the test on failure.
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Is a directory (os error 21)");
  }
  {
    // The byte 0xFF occurs in no valid UTF-8 text.
    const StdinFrom input(pipe_with("y\xFF\n"));
    testing::internal::CaptureStdout();
    const auto answer = prompt("Q");
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "stream did not contain valid UTF-8");
  }
}

}  // namespace
}  // namespace tesmo_ingest::commands
