#pragma once
// The two texts of a duration: the one reports show and the debug one.

#include <chrono>
#include <string>

namespace tesmo {

/// Every non-zero unit, largest first: "1h 2m 3s 40ms 500us", "2days 1ns",
/// "0s". A year is 365.25 days and a month 30.44 days.
std::string format_duration(std::chrono::nanoseconds duration);

/// The largest unit with a decimal fraction: "1.5s", "12.000345ms", "7µs",
/// "0ns".
std::string debug_duration(std::chrono::nanoseconds duration);

}  // namespace tesmo
