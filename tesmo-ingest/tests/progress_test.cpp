#include "tesmo_ingest/progress.h"

#include <gtest/gtest.h>

namespace tesmo_ingest::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StatusText, CountsRateAndElapsedTime) {
  const struct {
    Snapshot snapshot;
    std::chrono::nanoseconds elapsed;
    std::size_t width;
    const char* expected;
  } cases[] = {
      {{0, 3, 0, 0, 0}, seconds(0), 0, "datasets 0/3  files 0  sent 0  skipped 0  0 files/s  0s"},
      // The rate is over the whole run; the time in whole seconds.
      {{1, 3, 12345, 12000, 3}, milliseconds(65'400), 0,
       "datasets 1/3  files 12345  sent 12000  skipped 3  188 files/s  1m 5s"},
      {{0, 1, 500, 0, 0}, milliseconds(250), 0,
       "datasets 0/1  files 500  sent 0  skipped 0  2000 files/s  0s"},
      // Cut to one column less than the terminal, so that it never wraps.
      {{0, 1, 500, 0, 0}, milliseconds(250), 21, "datasets 0/1  files "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.snapshot, c.elapsed, c.width), c.expected);
  }
}

}  // namespace
}  // namespace tesmo_ingest::progress
