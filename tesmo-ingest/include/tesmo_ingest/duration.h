#pragma once

#include <chrono>
#include <string>

namespace tesmo_ingest {

/// "1h 2m 3s 40ms 500us", "2days 1ns", "0s".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace tesmo_ingest
