/*
 * Chooses the CMIP7 grammar by the level at which a path begins: start_below derives that level
 * from a root directory, and from_path takes it to parse the text below the root.
 */
#include "drs/cmip7.h"

#include "parser/cmip7.h"
#include "parser/record.h"

namespace drs {

namespace cmip7 {

Start start_below(std::string_view root) {
  constexpr std::string_view kEra = "MIP-DRS7/CMIP7";
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == kEra) return Start::Activity;
  // The era must begin at a component boundary: "/data/MIP-DRS7/CMIP7" matches, while in
  // "/xMIP-DRS7/CMIP7" the character before it is "x".
  if (root.size() > kEra.size() && root.ends_with(kEra) &&
      root[root.size() - kEra.size() - 1] == '/') {
    return Start::Activity;
  }
  return Start::DrsSpecs;
}

}  // namespace cmip7

std::string InvalidCmip7PathError::message() const { return "invalid cmip7 path: " + text; }

tl::expected<Cmip7, InvalidCmip7PathError> Cmip7::from_path(std::string_view path,
                                                            cmip7::Start start) {
  if (start == cmip7::Start::Activity) {
    return parser::parse_path<Cmip7, InvalidCmip7PathError,
                              parser::cmip7::parse_cmip7_activity_into>(path);
  }
  return parser::parse_path<Cmip7, InvalidCmip7PathError, parser::cmip7::parse_cmip7_into>(path);
}

}  // namespace drs
