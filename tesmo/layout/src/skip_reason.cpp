/*
 * Gives each skip reason a fixed text key and adds up the counts kept per reason.
 */
#include "tesmo/layout/skip_reason.h"

namespace tesmo::layout {

std::string_view skip_reason_key(SkipReason reason) {
  switch (reason) {
    case SkipReason::BrokenFile: return "broken_file";
    case SkipReason::FileSystemLoop: return "file_system_loop";
    case SkipReason::NonUtf8Path: return "non_utf8_path";
    case SkipReason::InvalidDrsPath: return "invalid_drs_path";
    case SkipReason::InvalidTimeRange: return "invalid_time_range";
    case SkipReason::NetcdfAttributes: return "netcdf_attributes";
  }
  // Reached only by a value that is none of the enumerators above; its key is empty.
  return "";
}

uint32_t SkippedByReason::total() const {
  uint32_t sum = 0;
  for (const uint32_t n : counts) sum += n;
  return sum;
}

}  // namespace tesmo::layout
