#pragma once
// Why the ingest skips an entry of the walk, and the counts by reason.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tesmo::layout {

enum class SkipReason {
  BrokenFile,        // not found, permission denied or a path too long while walking
  FileSystemLoop,    // a symbolic link leads to a directory that encloses it, or round a cycle
  NonUtf8Path,       // the path is not valid UTF-8
  InvalidDrsPath,    // the layout's grammar or the custom layout refused the path
  InvalidTimeRange,  // the time range in the name is no date range the index can store
  NetcdfAttributes,  // the file's attributes (CMIP6, CMIP7) are missing or unreadable
};

inline constexpr std::size_t kSkipReasonCount = 6;

/// The reasons in the order of the enumeration.
inline constexpr std::array<SkipReason, kSkipReasonCount> kSkipReasons = {
    SkipReason::BrokenFile,       SkipReason::FileSystemLoop,   SkipReason::NonUtf8Path,
    SkipReason::InvalidDrsPath,   SkipReason::InvalidTimeRange, SkipReason::NetcdfAttributes};

/// "broken_file", "file_system_loop", "non_utf8_path", "invalid_drs_path",
/// "invalid_time_range", "netcdf_attributes".
std::string_view skip_reason_key(SkipReason reason);

/// The skips of one dataset, one count per reason; total() is the dataset's
/// `skipped`.
struct SkippedByReason {
  std::array<uint32_t, kSkipReasonCount> counts{};

  uint32_t& operator[](SkipReason reason) { return counts[static_cast<std::size_t>(reason)]; }
  uint32_t operator[](SkipReason reason) const {
    return counts[static_cast<std::size_t>(reason)];
  }
  uint32_t total() const;
  bool operator==(const SkippedByReason&) const = default;
};

}  // namespace tesmo::layout
