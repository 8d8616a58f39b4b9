#pragma once
// Datasets of the CMIP7, CORDEX-CMIP6 and CMIP6Plus layouts that differ from
// a neighbour in one facet only: two regions, two grid labels, two branding
// suffixes of one variable, two experiments whose names extend one another,
// two version realizations, two activities; beside them real superseded
// versions. Source names that are prefixes of one another keep the cases
// apart in one tree. One CMIP7 dataset is rooted above MIP-DRS7, another at
// .../MIP-DRS7/CMIP7 itself.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// A dataset of these cases: its name, its root below data/ and its format.
struct LayoutDataset {
  std::string name;
  std::string root;
  std::string format;
};

inline std::vector<LayoutDataset> layout_datasets() {
  return {{"c7", "c7", "cmip7"},
          {"c7era", "c7era/MIP-DRS7/CMIP7", "cmip7"},
          {"cx", "cx", "cordex-cmip6"},
          {"c6p", "c6p", "cmip6plus"}};
}

/// The datasets' tables of drs_config.toml, for a data directory `data`.
inline std::string layout_datasets_toml(std::string_view data) {
  std::string toml;
  for (const LayoutDataset& d : layout_datasets()) {
    toml += fmt::format("[{}]\nroot_dir = \"{}/{}\"\ndrs_format = \"{}\"\n", d.name, data, d.root,
                        d.format);
  }
  return toml;
}

/// The facets of a CMIP7 file, written into its directories and file name.
struct Cmip7Facets {
  std::string dir = "c7";  // the directory above MIP-DRS7, below data/
  std::string source = "CanESM6";
  std::string experiment = "historical";
  std::string variant = "r1i1p1f1";
  std::string region = "glb";
  std::string variable = "tas";
  std::string branding = "tavg-h2m-hxy-u";
  std::string grid = "g121";
  std::string version = "v20250101";
};

/// The path below data/ of a CMIP7 file.
inline std::string cmip7_file(const Cmip7Facets& f) {
  return fmt::format(
      "{0}/MIP-DRS7/CMIP7/CMIP/CCCma/{1}/{2}/{3}/{4}/mon/{5}/{6}/{7}/{8}/"
      "{5}_{6}_mon_{4}_{7}_{1}_{2}_{3}_190001-190912.nc",
      f.dir, f.source, f.experiment, f.variant, f.region, f.variable, f.branding, f.grid, f.version);
}

/// The facets of a CORDEX-CMIP6 file.
struct CordexCmip6Facets {
  std::string era;  // "CMIP6/" where the tree has the era level
  std::string activity = "DD";
  std::string driving_source = "GCM";
  std::string driving_experiment = "historical";
  std::string source = "RCM";
  std::string version_realization = "v1-r1";
  std::string version = "v20240101";
};

/// The path below data/ of a CORDEX-CMIP6 file of the dataset "cx".
inline std::string cordex_cmip6_file(const CordexCmip6Facets& f) {
  return fmt::format(
      "cx/CORDEX-CMIP6/{0}{1}/AFR-25/CLMcom-KIT/{2}/{3}/r1i1p1f1/{4}/{5}/mon/tas/{6}/"
      "tas_AFR-25_{2}_{3}_r1i1p1f1_CLMcom-KIT_{4}_{5}_mon_201101-201412.nc",
      f.era, f.activity, f.driving_source, f.driving_experiment, f.source, f.version_realization,
      f.version);
}

/// The path below data/ of a CMIP6Plus file of the dataset "c6p".
inline std::string cmip6plus_file(std::string_view source, std::string_view grid,
                                  std::string_view version) {
  return fmt::format(
      "c6p/CMIP6Plus/CMIP/INST/{0}/historical/r1i1p1f1/Amon/tas/{1}/{2}/"
      "tas_Amon_{0}_historical_r1i1p1f1_{1}_185001-201412.nc",
      source, grid, version);
}

struct LayoutCase {
  std::string name;
  std::vector<std::string> files;   // below data/
  std::vector<std::string> latest;  // of `files`: the newest version of each dataset
  bool netcdf = true;               // whether the files must hold netCDF attributes
};

inline std::vector<LayoutCase> layout_identity_cases() {
  const auto c7 = cmip7_file;
  const std::string glb = c7({.source = "CanESM6", .region = "glb", .version = "v20250101"});
  const std::string ata = c7({.source = "CanESM6", .region = "ata", .version = "v20240101"});
  const std::string g12 = c7({.source = "CanESM6-0", .grid = "g12", .version = "v20250101"});
  const std::string g121 = c7({.source = "CanESM6-0", .grid = "g121", .version = "v20240101"});
  const std::string tavg = c7({.source = "CanESM6-0-MR", .branding = "tavg-h2m-hxy-u",
                               .version = "v20250101"});
  const std::string tmax = c7({.source = "CanESM6-0-MR", .branding = "tmax-h2m-hxy-u",
                               .version = "v20240101"});
  const std::string hist = c7({.source = "CanESM6-0-MR-LR", .experiment = "historical",
                               .version = "v20250101"});
  const std::string ext = c7({.source = "CanESM6-0-MR-LR", .experiment = "historical-ext",
                              .version = "v20240101"});
  const std::string old = c7({.source = "CanESM7", .variant = "r1i201001p1f1",
                              .version = "v20240101"});
  const std::string current = c7({.source = "CanESM7", .variant = "r1i201001p1f1",
                                  .version = "v20250101"});
  const std::string lettered = c7({.source = "CanESM7", .variant = "r1i201001bp1f1",
                                   .version = "v20230101"});
  const std::string era_old = c7({.dir = "c7era", .region = "glb", .version = "v20240101"});
  const std::string era_new = c7({.dir = "c7era", .region = "glb", .version = "v20250101"});
  const std::string era_ata = c7({.dir = "c7era", .region = "ata", .version = "v20230101"});

  const auto cx = cordex_cmip6_file;
  const std::string r1 = cx({.source = "RCM", .version_realization = "v1-r1", .version = "v20240101"});
  const std::string r2 = cx({.source = "RCM", .version_realization = "v1-r2", .version = "v20230101"});
  const std::string dd = cx({.activity = "DD", .source = "RCM-1", .version = "v20240101"});
  const std::string esd = cx({.activity = "ESD", .source = "RCM-1", .version = "v20230101"});
  const std::string cx_hist = cx({.driving_experiment = "historical", .source = "RCM-10",
                                  .version = "v20240101"});
  const std::string cx_ext = cx({.driving_experiment = "historical-ext", .source = "RCM-10",
                                 .version = "v20230101"});
  const std::string cx_old = cx({.era = "CMIP6/", .source = "RCM-11", .version = "v20230101"});
  const std::string cx_new = cx({.era = "CMIP6/", .source = "RCM-11", .version = "v20240101"});

  const std::string gn = cmip6plus_file("MODEL", "gn", "v20250101");
  const std::string gr = cmip6plus_file("MODEL", "gr", "v20240101");
  const std::string p_old = cmip6plus_file("MODEL-1", "gn", "v20240101");
  const std::string p_new = cmip6plus_file("MODEL-1", "gn", "v20250101");
  return {
      {"CMIP7: two regions at different versions", {glb, ata}, {glb, ata}},
      {"CMIP7: two grids at different versions", {g12, g121}, {g12, g121}},
      {"CMIP7: two branding suffixes of one variable", {tavg, tmax}, {tavg, tmax}},
      {"CMIP7: historical beside historical-ext", {hist, ext}, {hist, ext}},
      {"CMIP7: a superseded version beside a lettered variant label", {old, current, lettered},
       {current, lettered}},
      {"CMIP7 rooted at MIP-DRS7/CMIP7: a superseded version beside another region",
       {era_old, era_new, era_ata}, {era_new, era_ata}},
      {"CORDEX-CMIP6: v1-r1 beside v1-r2", {r1, r2}, {r1, r2}, false},
      {"CORDEX-CMIP6: two activities", {dd, esd}, {dd, esd}, false},
      {"CORDEX-CMIP6: historical beside historical-ext", {cx_hist, cx_ext}, {cx_hist, cx_ext},
       false},
      {"CORDEX-CMIP6: a superseded version under the era level", {cx_old, cx_new}, {cx_new},
       false},
      {"CMIP6Plus: two grids at different versions", {gn, gr}, {gn, gr}},
      {"CMIP6Plus: a superseded version", {p_old, p_new}, {p_new}},
  };
}

}  // namespace testing_support
