#include "drs/cmip6.h"

#include "drs/parser/cmip6.h"

namespace drs {

std::string VariantLabel::to_string() const {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "r" + std::string at -O3.
  std::string out = "r";
  out += std::to_string(realization);
  out += 'i';
  out += std::to_string(initialization);
  out += 'p';
  out += std::to_string(physics);
  out += 'f';
  out += std::to_string(forcing);
  return out;
}

std::string InvalidCmip6PathError::message() const { return "invalid cmip6 path: " + text; }

tl::expected<Cmip6, InvalidCmip6PathError> Cmip6::from_path(std::string_view path) {
  // Filled in place and returned by both branches, so it is never copied.
  tl::expected<Cmip6, InvalidCmip6PathError> result;
  std::string_view rest = path;
  if (auto parsed = parser::cmip6::parse_cmip6_into(rest, *result); !parsed) {
    result = tl::unexpected(InvalidCmip6PathError{parsed.error().message()});
  }
  return result;
}

}  // namespace drs
