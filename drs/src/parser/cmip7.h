#pragma once
// The CMIP7 grammar.

#include <string_view>

#include "drs/cmip7.h"
#include "parser/common.h"

namespace drs::parser::cmip7 {

/// "r" number "i" number, an optional lower-case letter directly before the
/// "p", "p" number "f" number; the text is what was consumed.
Result<::drs::cmip7::VariantLabel> parse_variant_label(std::string_view& rest);

/// "g" followed by one or more letters or digits ("g121", "g13s"); the value
/// includes the "g".
Result<std::string_view> parse_grid_label(std::string_view& rest);

/// A whole CMIP7 path from "MIP-DRS7/CMIP7/", up to the end of the text.
Result<Cmip7> parse_cmip7(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure).
Result<void> parse_cmip7_into(std::string_view& rest, Cmip7& record);

/// A CMIP7 path that starts at the activity, below "MIP-DRS7/CMIP7/".
Result<Cmip7> parse_cmip7_activity(std::string_view& rest);
Result<void> parse_cmip7_activity_into(std::string_view& rest, Cmip7& record);

}  // namespace drs::parser::cmip7
