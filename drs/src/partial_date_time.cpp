/*
 * Builds a partial date-time from a bare year or from text, handing text to the shared parser and
 * keeping only its error message.
 */
#include "drs/partial_date_time.h"

#include "parser/common.h"

namespace drs {

PartialDateTime PartialDateTime::from_y(int32_t year) {
  PartialDateTime time;
  time.year = year;
  return time;
}

tl::expected<PartialDateTime, std::string> PartialDateTime::from_str(std::string_view text) {
  std::string_view rest = text;
  auto time = parser::parse_time(rest);
  if (!time) return tl::unexpected(time.error().message());
  return *time;
}

}  // namespace drs
