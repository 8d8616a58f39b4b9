#pragma once
// The CMIP6 grammar.

#include <string_view>

#include "drs/cmip6.h"
#include "parser/common.h"

namespace drs::parser::cmip6 {

/// Optional sub-experiment ("none" or "s" and four numeric characters, then
/// "-"), then "r" number "i" number "p" number "f" number.
Result<MemberId> parse_member(std::string_view& rest);
/// The same, writing into `member` on success; a null `member` only checks.
Result<void> parse_member_into(std::string_view& rest, MemberId* member);

/// "r" number "i" number "p" number "f" number, without a sub-experiment;
/// nothing after it is consumed.
Result<VariantLabel> parse_variant_label(std::string_view& rest);

/// "g" followed by "m", by "n" and optional ASCII letters, or by "r" and
/// optional alphanumeric characters; the value includes the "g".
Result<std::string_view> parse_grid_label(std::string_view& rest);

/// A whole CMIP6 path, up to the end of the text.
Result<Cmip6> parse_cmip6(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure); spares the
/// copy of the record on the hot path.
Result<void> parse_cmip6_into(std::string_view& rest, Cmip6& record);

/// A whole CMIP6Plus path: the CMIP6 grammar with the era "CMIP6Plus".
Result<Cmip6> parse_cmip6plus(std::string_view& rest);
Result<void> parse_cmip6plus_into(std::string_view& rest, Cmip6& record);

}  // namespace drs::parser::cmip6
