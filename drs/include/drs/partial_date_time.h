#pragma once
// A date-time known to some leading precision, as written in file names.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drs {

/// Values are stored as written (no range check). When parsed, a field is
/// present only if every field before it is present.
struct PartialDateTime {
  int32_t year = 0;
  std::optional<uint32_t> month;
  std::optional<uint32_t> day;
  std::optional<uint32_t> hour;
  std::optional<uint32_t> minute;
  std::optional<uint32_t> second;

  /// A value with only the year.
  static PartialDateTime from_y(int32_t year);
  /// Parses the compact digit form (YYYY[MM[DD[hh[mm[ss]]]]]); text after the
  /// parsed prefix is ignored. The error is the parser's message text, e.g.
  /// `Parsing Error: Error { input: "195", code: TakeWhileMN }`.
  static tl::expected<PartialDateTime, std::string> from_str(std::string_view text);

  bool operator==(const PartialDateTime&) const = default;
};

/// The time range at the end of a file name: start, end and, for the CMIP5
/// and CMIP6 forms, an optional suffix (a view into the path).
struct FileTimeRange {
  PartialDateTime start;
  PartialDateTime end;
  std::optional<std::string_view> suffix;
};

}  // namespace drs
