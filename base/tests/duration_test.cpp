/*
 * Compares format_duration with a table of expected texts, covering unit names, plurals, skipped
 * zero units and the carrying of remainders.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tesmo {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, PrintsEveryNonZeroComponentLargestFirst) {
  // The last case is one second short of a month: 30 days take 2592000 s, and the remaining 38015
  // s make 10h 33m 35s.
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1h + 2min + 3s + 40ms + 500us, "1h 2m 3s 40ms 500us"},
      {48h + 1ns, "2days 1ns"},
      {24h, "1day"},
      {12ms + 5us, "12ms 5us"},
      {999ns, "999ns"},
      {1s, "1s"},
      // 365.25 days make a year, 30.44 days a month, each from the remainder.
      {31'557'600s, "1year"},
      {2 * 31'557'600s + 3 * 2'630'016s + 86'400s + 1s, "2years 3months 1day 1s"},
      {2'630'016s, "1month"},
      {2'630'015s, "30days 10h 33m 35s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.duration), c.text) << c.duration.count() << "ns";
  }
}

}  // namespace
}  // namespace tesmo
