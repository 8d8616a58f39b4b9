/*
 * Parses a CORDEX-CMIP6 path by giving parse_path the grammar as a template argument, and prefixes
 * the error's text when a message is asked for.
 */
#include "drs/cordex_cmip6.h"

#include "parser/cordex_cmip6.h"
#include "parser/record.h"

namespace drs {

std::string InvalidCordexCmip6PathError::message() const {
  return "invalid cordex-cmip6 path: " + text;
}

tl::expected<CordexCmip6, InvalidCordexCmip6PathError> CordexCmip6::from_path(
    std::string_view path) {
  return parser::parse_path<CordexCmip6, InvalidCordexCmip6PathError,
                            parser::cordex_cmip6::parse_cordex_cmip6_into>(path);
}

}  // namespace drs
