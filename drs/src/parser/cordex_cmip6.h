#pragma once
// The CORDEX-CMIP6 grammar.

#include <string_view>

#include "drs/cordex_cmip6.h"
#include "parser/common.h"

namespace drs::parser::cordex_cmip6 {

/// A whole CORDEX-CMIP6 path, up to the end of the text.
Result<CordexCmip6> parse_cordex_cmip6(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure).
Result<void> parse_cordex_cmip6_into(std::string_view& rest, CordexCmip6& record);

}  // namespace drs::parser::cordex_cmip6
