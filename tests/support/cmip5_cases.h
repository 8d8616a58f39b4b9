#pragma once
// Paths of CMIP5 files below a dataset root: in the CMOR layout, without a
// version directory, and in the ESGF layout, where the version directory
// comes before the variable, so that the files of two versions do not sort
// next to each other.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace testing_support {

inline std::string cmor(std::string_view model, std::string_view variable = "tas",
                        std::string_view years = "1850-1899") {
  return fmt::format("act/prod/INST/{0}/exp/mon/atmos/{1}/r1i1p1/{1}_Amon_{0}_exp_r1i1p1_{2}.nc", model,
                     variable, years);
}

inline std::string esgf(std::string_view model, std::string_view version, std::string_view variable,
                        std::string_view years = "185001-189912") {
  return fmt::format(
      "act/prod/INST/{0}/exp/mon/atmos/Amon/r1i1p1/{1}/{2}/{2}_Amon_{0}_exp_r1i1p1_{3}.nc", model,
      version, variable, years);
}

}  // namespace testing_support
