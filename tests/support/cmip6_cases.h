#pragma once
// CMIP6 datasets that differ from a neighbour in one facet only: the start
// year of a decadal hindcast (the sub-experiment of the member), the grid
// label, or a sub-experiment beside the plain variant label; beside them a
// real superseded version (same member and grid, two versions) next to a
// member whose name extends the other's (r1i1p1f1, r1i1p1f11). Models whose
// names are prefixes of one another keep the cases apart in one tree.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// The path of a CMIP6 file below a dataset root.
inline std::string cmip6_case_file(std::string_view model, std::string_view member,
                                   std::string_view grid, std::string_view version) {
  return fmt::format(
      "CMIP6/DCPP/INST/{0}/dcppA-hindcast/{1}/Amon/tas/{2}/{3}/"
      "tas_Amon_{0}_dcppA-hindcast_{1}_{2}_196101-197012.nc",
      model, member, grid, version);
}

/// The global attributes that the CMIP6 files need.
inline constexpr const char* kAmonCdl =
    "netcdf f {\n:frequency = \"mon\" ;\n:realm = \"atmos\" ;\n}\n";

struct Cmip6Case {
  std::string name;
  std::vector<std::string> files;   // below the dataset root
  std::vector<std::string> latest;  // of `files`: the newest version of each dataset
};

inline std::vector<Cmip6Case> cmip6_identity_cases() {
  const auto f = cmip6_case_file;
  const std::string y60 = f("EC-Earth3", "s1960-r1i1p1f1", "gn", "v20200101");
  const std::string y61 = f("EC-Earth3", "s1961-r1i1p1f1", "gn", "v20190101");
  const std::string gn = f("EC-Earth3-Veg", "r1i1p1f1", "gn", "v20200101");
  const std::string gr = f("EC-Earth3-Veg", "r1i1p1f1", "gr", "v20190101");
  const std::string start = f("EC-Earth3-Veg-LR", "s1960-r1i1p1f1", "gn", "v20190101");
  const std::string plain = f("EC-Earth3-Veg-LR", "r1i1p1f1", "gn", "v20200101");
  const std::string old = f("EC-Earth3-CC", "r1i1p1f1", "gn", "v20190101");
  const std::string current = f("EC-Earth3-CC", "r1i1p1f1", "gn", "v20200101");
  const std::string f11 = f("EC-Earth3-CC", "r1i1p1f11", "gn", "v20180101");
  return {
      {"two start years at different versions", {y60, y61}, {y60, y61}},
      {"two grids at different versions", {gn, gr}, {gn, gr}},
      {"a start year beside the plain variant label", {start, plain}, {start, plain}},
      {"a superseded version beside a longer member name", {old, current, f11}, {current, f11}},
  };
}

}  // namespace testing_support
