#pragma once
// The texts of a search document that are not copied from a record: the
// time range as the index stores it.

#include <cstddef>
#include <string_view>

#include "tesmo/layout/metadata.h"

namespace tesmo::layout {

/// The longest date-time text: an eleven-character year and five components
/// of a separator and up to ten digits each.
inline constexpr std::size_t kMaxDatetime = 11 + 5 * 11;
/// The longest range text: two date-times, brackets and " TO ".
inline constexpr std::size_t kMaxRange = 2 * kMaxDatetime + 6;

/// The range written for a file without one.
inline constexpr std::string_view kAllTime = "[0000 TO 9999]";

/// Writes range.to_solr_string() at `p`, which has room for kMaxRange
/// characters; returns the end.
char* write_solr_range(char* p, const TimeRange& range);

}  // namespace tesmo::layout
