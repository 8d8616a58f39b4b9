#pragma once
// The text of a duration that reports show.

#include <chrono>
#include <string>

namespace tesmo {

/// Every non-zero unit, largest first: "1h 2m 3s 40ms 500us", "2days 1ns",
/// "0s". A year is 365.25 days and a month 30.44 days.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace tesmo
