/*
 * Cuts a duration greedily into units from years down to nanoseconds and joins the non-zero counts
 * with spaces, whole seconds through a table and the rest by fixed divisions.
 */
#include "base/duration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace tesmo {

namespace {

struct Unit {
  uint64_t seconds;
  std::string_view name;
  bool plural;  // "s" appended when the count is greater than 1
};

// A year is 365.25 days and a month 30.44 days.
constexpr Unit kUnits[] = {
    {31'557'600, "year", true}, {2'630'016, "month", true}, {86'400, "day", true},
    {3'600, "h", false},        {60, "m", false},            {1, "s", false},
};

// Negative durations count as none.
uint64_t nanoseconds_of(std::chrono::nanoseconds duration) {
  // Clamped before the cast, since a negative count would wrap to a huge unsigned one.
  return static_cast<uint64_t>(std::max<int64_t>(duration.count(), 0));
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const uint64_t total = nanoseconds_of(duration);
  // Without this, zero would give an empty text, as append() skips every zero count.
  if (total == 0) return "0s";

  std::string out;
  auto append = [&](uint64_t count, std::string_view unit, bool plural) {
    if (count == 0) return;
    if (!out.empty()) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}{}", count, unit);
    if (plural && count > 1) out += 's';
  };

  uint64_t seconds = total / 1'000'000'000;
  const uint64_t nanos = total % 1'000'000'000;
  // Needs the table in descending order, as each unit divides what the larger ones left: 3'723 s
  // gives 1h, 2m, 3s.
  for (const Unit& unit : kUnits) {
    append(seconds / unit.seconds, unit.name, unit.plural);
    seconds %= unit.seconds;
  }
  // 40'500'000 ns gives 40ms, then 40'500 % 1'000 = 500us, and no ns.
  append(nanos / 1'000'000, "ms", false);
  append(nanos / 1'000 % 1'000, "us", false);
  append(nanos % 1'000, "ns", false);
  return out;
}

}  // namespace tesmo
