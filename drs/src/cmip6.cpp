#include "drs/cmip6.h"

#include "drs/parser/cmip6.h"

namespace drs {

std::string VariantLabel::to_string() const {
  return "r" + std::to_string(realization) + "i" + std::to_string(initialization) + "p" +
         std::to_string(physics) + "f" + std::to_string(forcing);
}

std::string InvalidCmip6PathError::message() const { return "invalid cmip6 path: " + text; }

tl::expected<Cmip6, InvalidCmip6PathError> Cmip6::from_path(std::string_view path) {
  std::string_view rest = path;
  auto record = parser::cmip6::parse_cmip6(rest);
  if (!record) return tl::unexpected(InvalidCmip6PathError{record.error().message()});
  return *record;
}

}  // namespace drs
