/*
 * Turns a path into a Cmip6 record through the grammar of its era, with a separate error type for
 * each.
 */
#include "drs/cmip6.h"

#include "parser/cmip6.h"
#include "parser/record.h"

namespace drs {

std::string VariantLabel::to_string() const {
  return std::string(text().view());
}

std::string InvalidCmip6PathError::message() const { return "invalid cmip6 path: " + text; }

std::string InvalidCmip6PlusPathError::message() const {
  return "invalid cmip6plus path: " + text;
}

tl::expected<Cmip6, InvalidCmip6PathError> Cmip6::from_path(std::string_view path) {
  return parser::parse_path<Cmip6, InvalidCmip6PathError, parser::cmip6::parse_cmip6_into>(path);
}

// Gives the same record type as from_path, but the first directory must be "CMIP6Plus"; a "CMIP6"
// path fails here.
tl::expected<Cmip6, InvalidCmip6PlusPathError> Cmip6::from_cmip6plus_path(std::string_view path) {
  return parser::parse_path<Cmip6, InvalidCmip6PlusPathError,
                            parser::cmip6::parse_cmip6plus_into>(path);
}

}  // namespace drs
