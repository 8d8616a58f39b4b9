// The record that views its path writes what the owned record writes: for
// real-shaped paths of every layout, the search document byte for byte and
// the identity (its key, its digest, the dotted identifier), and the same
// refusals with the same messages.

#include "tesmo/layout/metadata_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "attribute_cache.h"
#include "cmip6_attrs.h"
#include "process.h"
#include "temp_dir.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/file_outcome.h"
#include "tesmo/layout/latest_versions.h"

namespace tesmo::layout {
namespace {

using testing_support::TempDir;

// "{tmp}" in a row stands for the fixture's directory.
std::string expand(const TempDir& dir, std::string text) {
  // The search starts again from the front after each replacement and ends when no marker is left,
  // so text without "{tmp}" comes back unchanged. It would never end if the directory's own path
  // held the marker. The 5 in the replacement is the marker's length and has to change with it.
  for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;) {
    text.replace(at, 5, dir.path());
  }
  return text;
}

// One table entry: the input path in parts, and the two texts it must produce. Rows are filled by
// position, so a new field belongs at the end or needs all rows edited. Rows whose layout takes
// its facets from the path alone pass null for both attributes.
struct Row {
  // Names the row in failure traces and also its scratch files, "<label>.cdl" and "<label>.nc", so
  // labels must be unique within the table and usable as file names.
  const char* label;
  Specification spec;
  // Both dataset() and path() expand this same text, which keeps the path beneath the dataset's
  // root.
  std::string root;
  // Joined to the root with no separator, so the text brings its own slash, except under the root
  // "/". What follows the root may be untidy: "/r" with "/./P/./M//tas.x.nc" is expected as
  // "/r/P/./M//tas.x.nc". The "." directly after the root goes, while the inner "." and the
  // doubled slash stay as written.
  std::string after_root;  // the rest of the path as the walk gives it
  std::string name = "ds";
  // The attributes of a CMIP6, CMIP6Plus or CMIP7 file, as CDL writes them;
  // each row reads a cache key of its own.
  const char* frequency = nullptr;
  // Must be set whenever frequency is. path() tests frequency alone and then appends both to a
  // std::string, where a null pointer is undefined behaviour.
  const char* realm = nullptr;
  // The expected search document, with "{tmp}" still in it. Its time range takes its precision
  // from the digits in the file name: 1880-2020 gives "[1880 TO 2020]", 185001-200512 gives
  // "[1850-01 TO 2005-12]", eight digits add the day and twelve add "T00:30". A name without a
  // range gives "[0000 TO 9999]", and a path without a version gives no version field.
  std::string document;
  // The expected identity key: each part is its length in bytes, a colon and the text, with
  // nothing between parts. "3:act5:prod14:INST" reads as act, prod1, INST. Ten facets from project
  // to variable come first, then the region and the grid label, each "0:" when absent, then any
  // further levels. Lengths count bytes, not characters, so "Météo-1" is written with 9. Neither
  // version nor time range takes part, and no path does, so this text needs no expanding.
  std::string key;

  // Built anew on each call. A caller that needs the dataset for longer than one statement has to
  // keep the returned object.
  Dataset dataset(const TempDir& dir) const { return Dataset{name, expand(dir, root), spec}; }

  // The path, with its netCDF file where the row has attributes (made under
  // a plain name and moved into place: netCDF rewrites some names it makes).
  std::string path(const TempDir& dir) const {
    // Besides returning the text, this creates the file on disk for rows with attributes, so
    // callers call it once per row and keep the result.
    const std::string path = expand(dir, root) + after_root;
    // Without attributes nothing is created: these layouts are read from the path's text alone,
    // and the file it names need not exist.
    if (frequency == nullptr) return path;
    const std::string cdl = dir.write(std::string(label) + ".cdl",
                                      std::string("netcdf f {\n:frequency = \"") + frequency +
                                          "\" ;\n:realm = \"" + realm + "\" ;\n}\n");
    const std::string made = dir.sub(std::string(label) + ".nc");
    testing_support::ProcessOptions options;
    options.args = {"-k", "nc4", "-o", made, cdl};
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string. After a failed run the code goes on, and the rename below
    // throws if ncgen left no file.
    EXPECT_EQ(testing_support::run_process("/usr/bin/ncgen", options).status, 0) << label;
    // The directories of the layout must exist before the move, because rename does not create
    // them. Rows with attributes all have a root under "{tmp}", so source and target lie in the
    // same temporary tree.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::rename(made, path);
    return path;
  }
};

// Builds a custom layout from the facets its directories give, the facets its file name gives, and
// fixed values for facets that neither supplies. A value from the path wins over a default: with
// kRest, a "time_frequency" level holding "day" replaces "f". The arguments are taken by value so
// that they can be moved into the layout while callers pass shared maps.
Specification custom(std::vector<std::string> dirs, std::vector<std::string> names,
                     std::map<std::string, std::string> defaults) {
  return Specification(CustomLayout{std::move(dirs), std::move(names), std::move(defaults)});
}

// Defaults for the facets a test layout leaves out. Project, model and variable are missing on
// purpose and must come from the path. One-letter values keep the expected keys short: the product
// shows up as "1:p".
const std::map<std::string, std::string> kRest = {
    {"product", "p"},       {"institute", "i"}, {"experiment", "e"}, {"time_frequency", "f"},
    {"realm", "r"},         {"cmor_table", "c"}, {"ensemble", "n"}};
// As kRest, but with the project fixed and the experiment left to the path, so that model and
// experiment can be neighbouring directory levels.
const std::map<std::string, std::string> kObs = {
    {"project", "obs"},     {"product", "p"}, {"institute", "i"}, {"time_frequency", "f"},
    {"realm", "r"},         {"cmor_table", "c"}, {"ensemble", "n"}};

// The expected texts are written out rather than computed, so a mistake shared by both kinds of
// record still shows. Order matters in one place: the identity test picks the row "cmip6" by its
// index, so a row added before it shifts that index. New rows otherwise fit anywhere, as both
// passes over the table cope with any order.
std::vector<Row> rows() {
  using K = Specification::Kind;
  // Some rows share a key on purpose: "cmor", "cmor_geo" and "esgf" differ in suffix, layout or
  // version but not in identity. The dotted rows do the opposite: ERA5.1 with hist and ERA5 with
  // 1.hist join to the same dotted text, but their keys hold "6:ERA5.14:hist" and
  // "4:ERA56:1.hist". Some literals are split right after a hex escape, because the escape would
  // swallow hex digits that follow it, as the "10" after \x01.
  return {
      // CMIP5 in both layouts: lower-cased vocabulary words, ensembles
      // without their leading zeros, a model and an ensemble that a
      // neighbour extends, a geographical suffix, a root to escape.
      {"cmor", Specification(K::Cmor), "/r",
       "/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/"
       "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/r/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/vname_Tab1_MODEL-1_ex)"
       R"(p1_r1i1p1_185001-200512.nc","project":"act","product":"prod1","institute":"INST",)"
       R"("model":"MODEL-1","experiment":"exp1","time_frequency":"mon","realm":"atmos",)"
       R"("cmor_table":"Tab1","ensemble":"r1i1p1","variable":"vname",)"
       R"("time":"[1850-01 TO 2005-12]","dataset":"ds"})",
       "3:act5:prod14:INST7:MODEL-14:exp13:mon5:atmos4:Tab16:r1i1p15:vname0:0:"},
      {"cmor_upper_zero_veg", Specification(K::Cmor), "/r",
       "/act/prod1/INST/MODEL-1-Veg/exp1/Mon/ATMOS/vname/r01i1p1/"
       "vname_Tab1_MODEL-1-Veg_exp1_r01i1p1_185001-200512.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/r/act/prod1/INST/MODEL-1-Veg/exp1/Mon/ATMOS/vname/r01i1p1/vname_Tab1_MODEL)"
       R"(-1-Veg_exp1_r01i1p1_185001-200512.nc","project":"act","product":"prod1",)"
       R"("institute":"INST","model":"MODEL-1-Veg","experiment":"exp1","time_frequency":"mon",)"
       R"("realm":"atmos","cmor_table":"Tab1","ensemble":"r1i1p1","variable":"vname",)"
       R"("time":"[1850-01 TO 2005-12]","dataset":"ds"})",
       "3:act5:prod14:INST11:MODEL-1-Veg4:exp13:mon5:atmos4:Tab16:r1i1p15:vname0:0:"},
      {"cmor_geo", Specification(K::Cmor), "/r",
       "/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/"
       "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512_g-lat20S20Nlon0W90E-avg.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/r/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/vname_Tab1_MODEL-1_ex)"
       R"(p1_r1i1p1_185001-200512_g-lat20S20Nlon0W90E-avg.nc","project":"act",)"
       R"("product":"prod1","institute":"INST","model":"MODEL-1","experiment":"exp1",)"
       R"("time_frequency":"mon","realm":"atmos","cmor_table":"Tab1","ensemble":"r1i1p1",)"
       R"("variable":"vname","time":"[1850-01 TO 2005-12]","dataset":"ds"})",
       "3:act5:prod14:INST7:MODEL-14:exp13:mon5:atmos4:Tab16:r1i1p15:vname0:0:"},
      {"esgf", Specification(K::Cmip5), "/data/cmip5",
       "/act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/v20120101/vname/"
       "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cmip5/act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/v20120101/vna)"
       R"(me/vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc","project":"act",)"
       R"("product":"prod1","institute":"INST","model":"MODEL-1","experiment":"exp1",)"
       R"("time_frequency":"mon","realm":"atmos","cmor_table":"Tab1","ensemble":"r1i1p1",)"
       R"("variable":"vname","version":"v20120101","time":"[1850-01 TO 2005-12]",)"
       R"("dataset":"ds"})",
       "3:act5:prod14:INST7:MODEL-14:exp13:mon5:atmos4:Tab16:r1i1p15:vname0:0:"},
      {"esgf_gridspec_upper", Specification(K::Cmip5), "/data/cmip5",
       "/act/prod1/INST/MODEL-1/exp1/FX/Atmos/fx/r0i0p0/v20120101/vname/"
       "gridspec_atmos_fx_MODEL-1_exp1_r0i0p0.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cmip5/act/prod1/INST/MODEL-1/exp1/FX/Atmos/fx/r0i0p0/v20120101/vname/)"
       R"(gridspec_atmos_fx_MODEL-1_exp1_r0i0p0.nc","project":"act","product":"prod1",)"
       R"("institute":"INST","model":"MODEL-1","experiment":"exp1","time_frequency":"fx",)"
       R"("realm":"atmos","cmor_table":"fx","ensemble":"r0i0p0","variable":"vname",)"
       R"("version":"v20120101","time":"[0000 TO 9999]","dataset":"ds"})",
       "3:act5:prod14:INST7:MODEL-14:exp12:fx5:atmos2:fx6:r0i0p05:vname0:0:"},
      {"esgf_p11_root_quote", Specification(K::Cmip5), "/data/a\"b\\c",
       "/act/prod1/INST/MODEL-1/exp1/mon/ocean/Omon/r1i1p11/v2/tos/"
       "tos_Omon_MODEL-1_exp1_r1i1p11_185001-200512.nc",
       "ds \"q\"", nullptr, nullptr,
       R"({"file":"/data/a\"b\\c/act/prod1/INST/MODEL-1/exp1/mon/ocean/Omon/r1i1p11/v2/tos/tos)"
       R"(_Omon_MODEL-1_exp1_r1i1p11_185001-200512.nc","project":"act","product":"prod1",)"
       R"("institute":"INST","model":"MODEL-1","experiment":"exp1","time_frequency":"mon",)"
       R"("realm":"ocean","cmor_table":"Omon","ensemble":"r1i1p11","variable":"tos",)"
       R"("version":"v2","time":"[1850-01 TO 2005-12]","dataset":"ds \"q\""})",
       "3:act5:prod14:INST7:MODEL-14:exp13:mon5:ocean4:Omon7:r1i1p113:tos0:0:"},
      // CMIP6: sub-experiments (also "none"), neighbours that extend the
      // model and the forcing index, a doubled separator after the root,
      // a leading zero, attributes and a root to escape, non-ASCII names.
      {"cmip6", Specification(K::Cmip6), "{tmp}/cmip6",
       "/CMIP6/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn/v20190624/"
       "tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc",
       "ds", "mon", "atmos",
       R"({"file":"{tmp}/cmip6/CMIP6/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn)"
       R"(/v20190624/tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc",)"
       R"("project":"CMIP6","product":"CMIP","institute":"MOHC","model":"HadGEM3-GC31-LL",)"
       R"("experiment":"historical","time_frequency":"mon","realm":"atmos",)"
       R"("cmor_table":"Amon","ensemble":"r1i1p1f3","variable":"tas","version":"v20190624",)"
       R"("time":"[1850-01 TO 1949-12]","dataset":"ds"})",
       "5:CMIP64:CMIP4:MOHC15:HadGEM3-GC31-LL10:historical3:mon5:atmos4:Amon8:r1i1p1"
       "f33:tas0:2:gn"},
      {"cmip6_subexperiment", Specification(K::Cmip6), "{tmp}/cmip6",
       "/CMIP6/DCPP/INST/EC-Earth3/dcppA-hindcast/s1960-r1i1p1f1/Amon/pr/gr1/v20190101/"
       "pr_Amon_EC-Earth3_dcppA-hindcast_s1960-r1i1p1f1_gr1.nc",
       "ds", "mon", "atmos",
       R"({"file":"{tmp}/cmip6/CMIP6/DCPP/INST/EC-Earth3/dcppA-hindcast/s1960-r1i1p1f1/Amon/pr)"
       R"(/gr1/v20190101/pr_Amon_EC-Earth3_dcppA-hindcast_s1960-r1i1p1f1_gr1.nc",)"
       R"("project":"CMIP6","product":"DCPP","institute":"INST","model":"EC-Earth3",)"
       R"("experiment":"dcppA-hindcast","time_frequency":"mon","realm":"atmos",)"
       R"("cmor_table":"Amon","ensemble":"r1i1p1f1","variable":"pr","version":"v20190101",)"
       R"("time":"[0000 TO 9999]","dataset":"ds"})",
       "5:CMIP64:DCPP4:INST9:EC-Earth314:dcppA-hindcast3:mon5:atmos4:Amon14:s1960-r1"
       "i1p1f12:pr0:3:gr1"},
      {"cmip6_none_subexperiment", Specification(K::Cmip6), "{tmp}/cmip6",
       "/CMIP6/DCPP/INST/EC-Earth3/dcppA-hindcast/none-r1i1p1f1/Amon/ps/gr1/v20190101/"
       "ps_Amon_EC-Earth3_dcppA-hindcast_none-r1i1p1f1_gr1_196101-197012.nc",
       "ds", "mon", "atmos",
       R"({"file":"{tmp}/cmip6/CMIP6/DCPP/INST/EC-Earth3/dcppA-hindcast/none-r1i1p1f1/Amon/ps/)"
       R"(gr1/v20190101/ps_Amon_EC-Earth3_dcppA-hindcast_none-r1i1p1f1_gr1_196101-197012.nc",)"
       R"("project":"CMIP6","product":"DCPP","institute":"INST","model":"EC-Earth3",)"
       R"("experiment":"dcppA-hindcast","time_frequency":"mon","realm":"atmos",)"
       R"("cmor_table":"Amon","ensemble":"r1i1p1f1","variable":"ps","version":"v20190101",)"
       R"("time":"[1961-01 TO 1970-12]","dataset":"ds"})",
       "5:CMIP64:DCPP4:INST9:EC-Earth314:dcppA-hindcast3:mon5:atmos4:Amon13:none-r1i"
       "1p1f12:ps0:3:gr1"},
      {"cmip6_f11_veg_double_slash", Specification(K::Cmip6), "{tmp}/cmip6",
       "//CMIP6/CMIP/INST/EC-Earth3-Veg/historical/r1i1p1f11/Omon/tos/gn/v20200101/"
       "tos_Omon_EC-Earth3-Veg_historical_r1i1p1f11_gn_18500116-20141216.nc",
       "ds", "mon", "ocean",
       R"({"file":"{tmp}/cmip6/CMIP6/CMIP/INST/EC-Earth3-Veg/historical/r1i1p1f11/Omon/tos/gn/)"
       R"(v20200101/tos_Omon_EC-Earth3-Veg_historical_r1i1p1f11_gn_18500116-20141216.nc",)"
       R"("project":"CMIP6","product":"CMIP","institute":"INST","model":"EC-Earth3-Veg",)"
       R"("experiment":"historical","time_frequency":"mon","realm":"ocean",)"
       R"("cmor_table":"Omon","ensemble":"r1i1p1f11","variable":"tos","version":"v20200101",)"
       R"("time":"[1850-01-16 TO 2014-12-16]","dataset":"ds"})",
       "5:CMIP64:CMIP4:INST13:EC-Earth3-Veg10:historical3:mon5:ocean4:Omon9:r1i1p1f1"
       "13:tos0:2:gn"},
      {"cmip6_leading_zero", Specification(K::Cmip6), "{tmp}/cmip6",
       "/CMIP6/CMIP/INST/EC-Earth3/historical/r01i1p1f1/Lmon/mrso/gn/v20200101/"
       "mrso_Lmon_EC-Earth3_historical_r01i1p1f1_gn_185001-201412.nc",
       "ds", "mon", "land",
       R"({"file":"{tmp}/cmip6/CMIP6/CMIP/INST/EC-Earth3/historical/r01i1p1f1/Lmon/mrso/gn/v20)"
       R"(200101/mrso_Lmon_EC-Earth3_historical_r01i1p1f1_gn_185001-201412.nc",)"
       R"("project":"CMIP6","product":"CMIP","institute":"INST","model":"EC-Earth3",)"
       R"("experiment":"historical","time_frequency":"mon","realm":"land","cmor_table":"Lmon",)"
       R"("ensemble":"r1i1p1f1","variable":"mrso","version":"v20200101",)"
       R"("time":"[1850-01 TO 2014-12]","dataset":"ds"})",
       "5:CMIP64:CMIP4:INST9:EC-Earth310:historical3:mon4:land4:Lmon8:r1i1p1f14:mrso"
       "0:2:gn"},
      {"cmip6_escapes", Specification(K::Cmip6), "{tmp}/we\"ird\tdir",
       "/CMIP6/CMIP/INST/MODEL-1/historical/r1i1p1f1/SImon/siconc/gn/v20200101/"
       "siconc_SImon_MODEL-1_historical_r1i1p1f1_gn_185001-201412.nc",
       "d\\s", "mon\\001", "sea\\\"ice\\\\ \\t",
       R"({"file":"{tmp}/we\"ird\tdir/CMIP6/CMIP/INST/MODEL-1/historical/r1i1p1f1/SImon/siconc)"
       R"(/gn/v20200101/siconc_SImon_MODEL-1_historical_r1i1p1f1_gn_185001-201412.nc",)"
       R"("project":"CMIP6","product":"CMIP","institute":"INST","model":"MODEL-1",)"
       R"("experiment":"historical","time_frequency":"mon\u0001","realm":"sea\"ice\\ \t",)"
       R"("cmor_table":"SImon","ensemble":"r1i1p1f1","variable":"siconc",)"
       R"("version":"v20200101","time":"[1850-01 TO 2014-12]","dataset":"d\\s"})",
       "5:CMIP64:CMIP4:INST7:MODEL-110:historical4:mon\x01""10:"
       "sea\"ice\\ \t5:SImon8:r1i1p1f16:siconc0:2:gn"},
      {"cmip6_non_ascii", Specification(K::Cmip6), "{tmp}/donn\xc3\xa9" "es",
       "/CMIP6/CMIP/INST/M\xc3\xa9t\xc3\xa9o-1/historical/r1i1p1f1/Omon/thetao/gn/v20200101/"
       "thetao_Omon_M\xc3\xa9t\xc3\xa9o-1_historical_r1i1p1f1_gn_185001-201412.nc",
       "ds", "mon", "oc\xc3\xa9" "an",
       "{\"file\":\"{tmp}/donn\xc3\xa9""es/CMIP6/CMIP/INST/M\xc3\xa9t\xc3\xa9o-1/historica"
       "l/r1i1p1f1/Omon/thetao/gn/v20200101/thetao_Omon_M\xc3\xa9t\xc3\xa9o-1_"
       "historical_r1i1p1f1_gn_185001-201412.nc\","
       "\"project\":\"CMIP6\",\"product\":\"CMIP\",\"institute\":\"INST\","
       "\"model\":\"M\xc3\xa9t\xc3\xa9o-1\",\"experiment\":\"historical\","
       "\"time_frequency\":\"mon\",\"realm\":\"oc\xc3\xa9""an\","
       "\"cmor_table\":\"Omon\",\"ensemble\":\"r1i1p1f1\","
       "\"variable\":\"thetao\",\"version\":\"v20200101\","
       "\"time\":\"[1850-01 TO 2014-12]\",\"dataset\":\"ds\"}",
       "5:CMIP64:CMIP4:INST9:M\xc3\xa9t\xc3\xa9o-110:historical3:mon6:oc"
       "\xc3\xa9""an4:Omon8:r1i1p1f16:thetao0:2:gn"},
      {"cmip6plus", Specification(K::Cmip6Plus), "{tmp}/plus",
       "/CMIP6Plus/CMIP/INST/MODEL-1/exp1/s1960-r1i1p1f1/Amon/tas/gr1/v20240101/"
       "tas_Amon_MODEL-1_exp1_s1960-r1i1p1f1_gr1_196101-197012.nc",
       "ds", "mon", "atmos",
       R"({"file":"{tmp}/plus/CMIP6Plus/CMIP/INST/MODEL-1/exp1/s1960-r1i1p1f1/Amon/tas/gr1/v20)"
       R"(240101/tas_Amon_MODEL-1_exp1_s1960-r1i1p1f1_gr1_196101-197012.nc",)"
       R"("project":"CMIP6Plus","product":"CMIP","institute":"INST","model":"MODEL-1",)"
       R"("experiment":"exp1","time_frequency":"mon","realm":"atmos","cmor_table":"Amon",)"
       R"("ensemble":"r1i1p1f1","variable":"tas","version":"v20240101",)"
       R"("time":"[1961-01 TO 1970-12]","dataset":"ds"})",
       "9:CMIP6Plus4:CMIP4:INST7:MODEL-14:exp13:mon5:atmos4:Amon14:s1960-r1i1p1f13:t"
       "as0:3:gr1"},
      // CMIP7 under either root, decadal variant labels kept as written
      // (leading zeros too), regions that tell datasets apart.
      {"cmip7_above", Specification(K::Cmip7), "{tmp}/c7",
       "/MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/"
       "g121/v20250622/"
       "tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_190001-190912.nc",
       "ds", "mon", "atmos",
       R"({"file":"{tmp}/c7/MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon)"
       R"(/tas/tavg-h2m-hxy-u/g121/v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_hist)"
       R"(orical_r2i1p1f1_190001-190912.nc","project":"CMIP7","product":"CMIP",)"
       R"("institute":"CCCma","model":"CanESM6-0-MR","experiment":"historical",)"
       R"("time_frequency":"mon","realm":"atmos","cmor_table":"tavg-h2m-hxy-u",)"
       R"("ensemble":"r2i1p1f1","variable":"tas","version":"v20250622",)"
       R"("time":"[1900-01 TO 1909-12]","dataset":"ds"})",
       "5:CMIP74:CMIP5:CCCma12:CanESM6-0-MR10:historical3:mon5:atmos14:tavg-h2m-hxy-"
       "u8:r2i1p1f13:tas3:glb4:g121"},
      {"cmip7_below_decadal", Specification(K::Cmip7), "{tmp}/c7/MIP-DRS7/CMIP7",
       "/DCPP/CCCma/CanESM6-0-MR/dcppA-hindcast/r1i201001bp1f1/ata/yr/sftlf/ti-u-hxy-u/g13s/v1/"
       "sftlf_ti-u-hxy-u_yr_ata_g13s_CanESM6-0-MR_dcppA-hindcast_r1i201001bp1f1_1880-2020.nc",
       "ds", "yr", "land",
       R"({"file":"{tmp}/c7/MIP-DRS7/CMIP7/DCPP/CCCma/CanESM6-0-MR/dcppA-hindcast/r1i201001bp1)"
       R"(f1/ata/yr/sftlf/ti-u-hxy-u/g13s/v1/sftlf_ti-u-hxy-u_yr_ata_g13s_CanESM6-0-MR_dcppA-h)"
       R"(indcast_r1i201001bp1f1_1880-2020.nc","project":"CMIP7","product":"DCPP",)"
       R"("institute":"CCCma","model":"CanESM6-0-MR","experiment":"dcppA-hindcast",)"
       R"("time_frequency":"yr","realm":"land","cmor_table":"ti-u-hxy-u",)"
       R"("ensemble":"r1i201001bp1f1","variable":"sftlf","version":"v1",)"
       R"("time":"[1880 TO 2020]","dataset":"ds"})",
       "5:CMIP74:DCPP5:CCCma12:CanESM6-0-MR14:dcppA-hindcast2:yr4:land10:ti-u-hxy-u1"
       "4:r1i201001bp1f15:sftlf3:ata4:g13s"},
      {"cmip7_region_neighbour", Specification(K::Cmip7), "{tmp}/c7/MIP-DRS7/CMIP7",
       "/DCPP/CCCma/CanESM6-0-MR/dcppA-hindcast/r01i201001bp1f1/30S-90S/yr/sftlf/ti-u-hxy-u/"
       "g13s/v1/sftlf_ti-u-hxy-u_yr_30S-90S_g13s_CanESM6-0-MR_dcppA-hindcast_r01i201001bp1f1_"
       "1880-2020.nc",
       "ds", "yr", "land",
       R"({"file":"{tmp}/c7/MIP-DRS7/CMIP7/DCPP/CCCma/CanESM6-0-MR/dcppA-hindcast/r01i201001bp)"
       R"(1f1/30S-90S/yr/sftlf/ti-u-hxy-u/g13s/v1/sftlf_ti-u-hxy-u_yr_30S-90S_g13s_CanESM6-0-M)"
       R"(R_dcppA-hindcast_r01i201001bp1f1_1880-2020.nc","project":"CMIP7","product":"DCPP",)"
       R"("institute":"CCCma","model":"CanESM6-0-MR","experiment":"dcppA-hindcast",)"
       R"("time_frequency":"yr","realm":"land","cmor_table":"ti-u-hxy-u",)"
       R"("ensemble":"r01i201001bp1f1","variable":"sftlf","version":"v1",)"
       R"("time":"[1880 TO 2020]","dataset":"ds"})",
       "5:CMIP74:DCPP5:CCCma12:CanESM6-0-MR14:dcppA-hindcast2:yr4:land10:ti-u-hxy-u1"
       "5:r01i201001bp1f15:sftlf7:30S-90S4:g13s"},
      // CORDEX: the model made of three levels, the product a part of the
      // identity (and a neighbour's), a lower-cased frequency, no version,
      // the root "/".
      {"cordex", Specification(K::Cordex), "/data/cordex",
       "/cordex/output/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r1i1p1/CLMcom-CCLM4-8-17/v1/day/tas/"
       "v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r1i1p1_CLMcom-CCLM4-8-17_v1_day_20060101-"
       "20101231.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cordex/cordex/output/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r1i1p1/CLMc)"
       R"(om-CCLM4-8-17/v1/day/tas/v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r1i1p1_CLMcom-C)"
       R"(CLM4-8-17_v1_day_20060101-20101231.nc","project":"cordex","product":"EUR-11",)"
       R"("institute":"CLMcom","model":"MPI-M-MPI-ESM-LR-CLMcom-CCLM4-8-17-v1",)"
       R"("experiment":"rcp85","time_frequency":"day","realm":"atmos","cmor_table":"atmos",)"
       R"("ensemble":"r1i1p1","variable":"tas","version":"v20140515",)"
       R"("time":"[2006-01-01 TO 2010-12-31]","dataset":"ds"})",
       "6:cordex6:EUR-116:CLMcom37:MPI-M-MPI-ESM-LR-CLMcom-CCLM4-8-17-v15:rcp853:day"
       "5:atmos5:atmos6:r1i1p13:tas0:0:6:output"},
      {"cordex_output1_upper", Specification(K::Cordex), "/data/cordex",
       "/cordex/output1/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r012i1p1/CLMcom-CCLM4-8-17/v1/DAY/"
       "tas/v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r012i1p1_CLMcom-CCLM4-8-17_v1_DAY_"
       "20060101-20101231.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cordex/cordex/output1/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r012i1p1/C)"
       R"(LMcom-CCLM4-8-17/v1/DAY/tas/v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r012i1p1_CLM)"
       R"(com-CCLM4-8-17_v1_DAY_20060101-20101231.nc","project":"cordex","product":"EUR-11",)"
       R"("institute":"CLMcom","model":"MPI-M-MPI-ESM-LR-CLMcom-CCLM4-8-17-v1",)"
       R"("experiment":"rcp85","time_frequency":"day","realm":"atmos","cmor_table":"atmos",)"
       R"("ensemble":"r12i1p1","variable":"tas","version":"v20140515",)"
       R"("time":"[2006-01-01 TO 2010-12-31]","dataset":"ds"})",
       "6:cordex6:EUR-116:CLMcom37:MPI-M-MPI-ESM-LR-CLMcom-CCLM4-8-17-v15:rcp853:day"
       "5:atmos5:atmos7:r12i1p13:tas0:0:7:output1"},
      {"cordex_unversioned", Specification(K::Cordex), "/",
       "act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/v1/day/vname/"
       "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/v1/day/vname/vname_DOM-11)"
       R"(_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day.nc","project":"act","product":"DOM-11",)"
       R"("institute":"INST","model":"DRIVER-1-RCM-1-v1","experiment":"exp1",)"
       R"("time_frequency":"day","realm":"atmos","cmor_table":"atmos","ensemble":"r1i1p1",)"
       R"("variable":"vname","time":"[0000 TO 9999]","dataset":"ds"})",
       "3:act6:DOM-114:INST17:DRIVER-1-RCM-1-v14:exp13:day5:atmos5:atmos6:r1i1p15:vn"
       "ame0:0:5:prod1"},
      // CORDEX-CMIP6, with and without the era level, a driving label with
      // a leading zero.
      {"cordex_cmip6", Specification(K::CordexCmip6), "/data/cc6",
       "/CORDEX-CMIP6/DD/EUR-12/CLMcom-KIT/MPI-ESM1-2-HR/historical/r1i1p1f1/ICON-CLM-202407-1-1/"
       "v1-r1/mon/tas/v20240920/tas_EUR-12_MPI-ESM1-2-HR_historical_r1i1p1f1_CLMcom-KIT_"
       "ICON-CLM-202407-1-1_v1-r1_mon_195001-195912.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cc6/CORDEX-CMIP6/DD/EUR-12/CLMcom-KIT/MPI-ESM1-2-HR/historical/r1i1p1)"
       R"(f1/ICON-CLM-202407-1-1/v1-r1/mon/tas/v20240920/tas_EUR-12_MPI-ESM1-2-HR_historical_r)"
       R"(1i1p1f1_CLMcom-KIT_ICON-CLM-202407-1-1_v1-r1_mon_195001-195912.nc",)"
       R"("project":"CORDEX-CMIP6","product":"EUR-12","institute":"CLMcom-KIT",)"
       R"("model":"MPI-ESM1-2-HR-ICON-CLM-202407-1-1-v1-r1","experiment":"historical",)"
       R"("time_frequency":"mon","realm":"atmos","cmor_table":"atmos","ensemble":"r1i1p1f1",)"
       R"("variable":"tas","version":"v20240920","time":"[1950-01 TO 1959-12]","dataset":"ds"})",
       "12:CORDEX-CMIP66:EUR-1210:CLMcom-KIT39:MPI-ESM1-2-HR-ICON-CLM-202407-1-1-v1-"
       "r110:historical3:mon5:atmos5:atmos8:r1i1p1f13:tas0:0:2:DD"},
      {"cordex_cmip6_era_fx", Specification(K::CordexCmip6), "/data/cc6",
       "/CORDEX-CMIP6/CMIP6/DD/EUR-12i/CLMcom-KIT/GCM/ssp370/r1i1p1f1/ICON-CLM-202407-1-1/v1-r1/"
       "fx/orog/v20240319/orog_EUR-12i_GCM_ssp370_r1i1p1f1_CLMcom-KIT_ICON-CLM-202407-1-1_v1-r1_"
       "fx.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cc6/CORDEX-CMIP6/CMIP6/DD/EUR-12i/CLMcom-KIT/GCM/ssp370/r1i1p1f1/ICON)"
       R"(-CLM-202407-1-1/v1-r1/fx/orog/v20240319/orog_EUR-12i_GCM_ssp370_r1i1p1f1_CLMcom-KIT_)"
       R"(ICON-CLM-202407-1-1_v1-r1_fx.nc","project":"CORDEX-CMIP6","product":"EUR-12i",)"
       R"("institute":"CLMcom-KIT","model":"GCM-ICON-CLM-202407-1-1-v1-r1",)"
       R"("experiment":"ssp370","time_frequency":"fx","realm":"atmos","cmor_table":"atmos",)"
       R"("ensemble":"r1i1p1f1","variable":"orog","version":"v20240319",)"
       R"("time":"[0000 TO 9999]","dataset":"ds"})",
       "12:CORDEX-CMIP67:EUR-12i10:CLMcom-KIT29:GCM-ICON-CLM-202407-1-1-v1-r16:ssp37"
       "02:fx5:atmos5:atmos8:r1i1p1f14:orog0:0:2:DD"},
      {"cordex_cmip6_zero_hourly", Specification(K::CordexCmip6), "/data/cc6",
       "/CORDEX-CMIP6/DD/AFR-25/CLMcom-KIT/GCM/historical/r01i1p1f1/ICON-CLM-202407-1-1/v1-r1/"
       "1hr/tas/v20240319/tas_AFR-25_GCM_historical_r1i1p1f1_CLMcom-KIT_ICON-CLM-202407-1-1_"
       "v1-r1_1hr_202001010030-202012312330.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/data/cc6/CORDEX-CMIP6/DD/AFR-25/CLMcom-KIT/GCM/historical/r01i1p1f1/ICON-C)"
       R"(LM-202407-1-1/v1-r1/1hr/tas/v20240319/tas_AFR-25_GCM_historical_r1i1p1f1_CLMcom-KIT_)"
       R"(ICON-CLM-202407-1-1_v1-r1_1hr_202001010030-202012312330.nc",)"
       R"("project":"CORDEX-CMIP6","product":"AFR-25","institute":"CLMcom-KIT",)"
       R"("model":"GCM-ICON-CLM-202407-1-1-v1-r1","experiment":"historical",)"
       R"("time_frequency":"1hr","realm":"atmos","cmor_table":"atmos","ensemble":"r1i1p1f1",)"
       R"("variable":"tas","version":"v20240319",)"
       R"("time":"[2020-01-01T00:30 TO 2020-12-31T23:30]","dataset":"ds"})",
       "12:CORDEX-CMIP66:AFR-2510:CLMcom-KIT29:GCM-ICON-CLM-202407-1-1-v1-r110:histo"
       "rical3:1hr5:atmos5:atmos8:r1i1p1f13:tas0:0:2:DD"},
      // Custom layouts: defaults, levels of their own, dotted names whose
      // identifiers read alike, names and defaults to escape, more levels
      // than the record holds in itself, later sources over earlier ones,
      // "." components and doubled separators.
      {"custom_defaults", custom({"project", "model"}, {"variable", "time"}, kRest), "/r",
       "/P/M/tas_2000-2001.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/P/M/tas_2000-2001.nc","project":"P","product":"p","institute":"i",)"
       R"("model":"M","experiment":"e","time_frequency":"f","realm":"r","cmor_table":"c",)"
       R"("ensemble":"n","variable":"tas","time":"[2000 TO 2001]","dataset":"ds"})",
       "1:P1:p1:i1:M1:e1:f1:r1:c1:n3:tas0:0:"},
      {"custom_no_time", custom({"project", "model"}, {"variable"}, kRest), "/r", "/P/M/tas.nc",
       "ds", nullptr, nullptr,
       R"({"file":"/r/P/M/tas.nc","project":"P","product":"p","institute":"i","model":"M",)"
       R"("experiment":"e","time_frequency":"f","realm":"r","cmor_table":"c","ensemble":"n",)"
       R"("variable":"tas","time":"[0000 TO 9999]","dataset":"ds"})",
       "1:P1:p1:i1:M1:e1:f1:r1:c1:n3:tas0:0:"},
      {"custom_dotted_a",
       custom({"model", "experiment", "source", "grid", "version"}, {"variable", "time"}, kObs),
       "/r", "/ERA5.1/hist/s/g/v2/tas_2000-2009.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/ERA5.1/hist/s/g/v2/tas_2000-2009.nc","project":"obs","product":"p",)"
       R"("institute":"i","model":"ERA5.1","experiment":"hist","time_frequency":"f",)"
       R"("realm":"r","cmor_table":"c","ensemble":"n","variable":"tas","version":"v2",)"
       R"("time":"[2000 TO 2009]","dataset":"ds"})",
       "3:obs1:p1:i6:ERA5.14:hist1:f1:r1:c1:n3:tas0:0:1:s1:g"},
      {"custom_dotted_b",
       custom({"model", "experiment", "source", "grid", "version"}, {"variable", "time"}, kObs),
       "/r", "/ERA5/1.hist/s/g/v1/tas_2000-2009.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/ERA5/1.hist/s/g/v1/tas_2000-2009.nc","project":"obs","product":"p",)"
       R"("institute":"i","model":"ERA5","experiment":"1.hist","time_frequency":"f",)"
       R"("realm":"r","cmor_table":"c","ensemble":"n","variable":"tas","version":"v1",)"
       R"("time":"[2000 TO 2009]","dataset":"ds"})",
       "3:obs1:p1:i4:ERA56:1.hist1:f1:r1:c1:n3:tas0:0:1:s1:g"},
      {"custom_escapes", custom({"project", "model", "grid"}, {"variable", "time"}, kRest), "/r",
       "/P\"q/M\\1\x01/g\tx\x7f/t\xc3\xa9s_200001-200012.nc", "ds", nullptr, nullptr,
       "{\"file\":\"/r/P\\\"q/M\\\\1\\u0001/g\\tx\x7f/t\xc3\xa9s_200001-200012.nc\","
       "\"project\":\"P\\\"q\",\"product\":\"p\",\"institute\":\"i\","
       "\"model\":\"M\\\\1\\u0001\",\"experiment\":\"e\","
       "\"time_frequency\":\"f\",\"realm\":\"r\",\"cmor_table\":\"c\","
       "\"ensemble\":\"n\",\"variable\":\"t\xc3\xa9s\","
       "\"time\":\"[2000-01 TO 2000-12]\",\"dataset\":\"ds\"}",
       "3:P\"q1:p1:i4:M\\1\x01""1:e1:f1:r1:c1:n4:t\xc3\xa9s0:0:4:g\tx\x7f"},
      {"custom_default_escapes",
       custom({"project", "model"}, {"variable"},
              {{"product", "p\"roduct\n"}, {"institute", "i\\"}, {"experiment", "e\x1f"},
               {"time_frequency", "f"}, {"realm", "r"}, {"cmor_table", "c"}, {"ensemble", "n"},
               {"version", "v\"1"}}),
       "/r", "/P/M/tas.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/P/M/tas.nc","project":"P","product":"p\"roduct\n","institute":"i\\",)"
       R"("model":"M","experiment":"e\u001f","time_frequency":"f","realm":"r",)"
       R"("cmor_table":"c","ensemble":"n","variable":"tas","version":"v\"1",)"
       R"("time":"[0000 TO 9999]","dataset":"ds"})",
       "1:P9:p\"roduct\n2:i\\1:M2:e\x1f""1:f1:r1:c1:n3:tas0:0:"},
      {"custom_many_levels",
       custom({"project", "a", "b", "c", "model", "d", "e", "f", "g", "version", "h"},
              {"variable", "ensemble", "time"}, kRest),
       "/r", "/P/1/2/3/M/4/5/6/7/v3/8/tas_r1_185001-185012.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/P/1/2/3/M/4/5/6/7/v3/8/tas_r1_185001-185012.nc","project":"P",)"
       R"("product":"p","institute":"i","model":"M","experiment":"e","time_frequency":"f",)"
       R"("realm":"r","cmor_table":"c","ensemble":"r1","variable":"tas","version":"v3",)"
       R"("time":"[1850-01 TO 1850-12]","dataset":"ds"})",
       "1:P1:p1:i1:M1:e1:f1:r1:c2:r13:tas0:0:1:11:21:31:41:51:61:71:8"},
      {"custom_overrides",
       custom({"project", "model", "model", "time_frequency"}, {"variable", "model"}, kRest), "/",
       "P/M1/M2/day/tas_M3.nc", "ds", nullptr, nullptr,
       R"({"file":"/P/M1/M2/day/tas_M3.nc","project":"P","product":"p","institute":"i",)"
       R"("model":"M3","experiment":"e","time_frequency":"day","realm":"r","cmor_table":"c",)"
       R"("ensemble":"n","variable":"tas","time":"[0000 TO 9999]","dataset":"ds"})",
       "1:P1:p1:i2:M31:e3:day1:r1:c1:n3:tas0:0:"},
      {"custom_dot_components", custom({"project", "model"}, {"variable"}, kRest), "/r",
       "/./P/./M//tas.x.nc", "ds", nullptr, nullptr,
       R"({"file":"/r/P/./M//tas.x.nc","project":"P","product":"p","institute":"i",)"
       R"("model":"M","experiment":"e","time_frequency":"f","realm":"r","cmor_table":"c",)"
       R"("ensemble":"n","variable":"tas.x","time":"[0000 TO 9999]","dataset":"ds"})",
       "1:P1:p1:i1:M1:e1:f1:r1:c1:n5:tas.x0:0:"},
  };
}

// These read attributes through the cache of the whole process, each test
// with keys (tables and variables) of its own.
class MetadataViewTest : public ::testing::Test {
 protected:
  // Google Test constructs a new fixture object for each test, so each gets a directory of its own
  // and the files of one test are not in the tree of another.
  TempDir dir_;
};

// One record serves every row, in both orders, so that nothing of one
// file's record stays in the next.
TEST_F(MetadataViewTest, DocumentsAndIdentitiesOfEveryLayout) {
  // Each row is checked twice over: the owned record against the written texts, then the view
  // against the same texts. A failure therefore shows which of the two departed from the
  // expectation, or that both did.
  std::vector<Row> table = rows();
  std::vector<std::string> paths;
  // The paths are made once, before the two passes, since making one may run ncgen. They also have
  // to outlive each use of the view, which refers to the path's text instead of copying it.
  for (const Row& row : table) paths.push_back(row.path(dir_));
  MetadataView view;
  for (const bool reversed : {false, true}) {
    for (std::size_t n = 0; n < table.size(); ++n) {
      // Forward, i equals n; reversed, n = 0 gives the last row and n = size - 1 gives row 0. A
      // row thus follows one neighbour in the first pass and the other in the second, so a field
      // left over from a longer or fuller record shows up in at least one of them.
      const std::size_t i = reversed ? table.size() - 1 - n : n;
      const Row& row = table[i];
      SCOPED_TRACE(row.label);
      const Dataset dataset = row.dataset(dir_);
      const std::string& path = paths[i];
      // The directory is put in as it is, without JSON escaping, so the comparison relies on a
      // temporary path that holds no quote, backslash or control character. The awkward characters
      // come from the rows, already escaped in the expected text.
      const std::string document = expand(dir_, row.document);

      const auto owned = dataset.metadata_from_path(path);
      // An ASSERT, because the lines below dereference the result. It ends the whole test, so rows
      // after a refused one are not checked in that run.
      ASSERT_TRUE(owned) << owned.error().message();
      EXPECT_EQ(solr_document(*owned, dataset.name), document);
      EXPECT_EQ(owned->to_identity_key(), row.key);
      // The digest is compared with one computed from the written key, which ties it to the key's
      // exact bytes and not merely to the record's own idea of its key.
      EXPECT_EQ(owned->to_identity_digest(), identity_digest(row.key));

      // view_file fills the view passed in and reports the outcome as a variant; the view's
      // contents are used only after the outcome is known to be Viewed.
      ASSERT_TRUE(std::holds_alternative<Viewed>(view_file(dataset, path, view)));
      // Starts with text already in the buffer to show that append_solr_json adds to its end and
      // neither clears it nor writes a separator: the result has to be "[{}," followed directly by
      // the document.
      std::string batch = "[{},";
      view.append_solr_json(batch, dataset.name);
      EXPECT_EQ(batch, "[{}," + document);
      EXPECT_EQ(view.identity_key(), row.key);
      EXPECT_EQ(view.identity_digest(), identity_digest(row.key));
      // The row has no written text for the dotted identifier, the path or the version, so for
      // these the owned record is the reference. Rows without a version, such as "cmor", check
      // that the view reports its absence the same way.
      EXPECT_EQ(view.unversioned_identifier(), owned->to_unversioned_identifier());
      EXPECT_EQ(view.path(), owned->path);
      EXPECT_EQ(view.version(), owned->version);
      // Turning the view back into an owned record must give an equal identity, part by part, and
      // not just one whose key text is the same.
      EXPECT_EQ(view.to_metadata().identity, owned->identity);
      // A stored document's identity, from its fields and its path alone.
      EXPECT_EQ(dataset.stored_identity_key(path, view.fields()), row.key);
    }
  }
}

// Two records share an identity exactly when their identity keys are equal:
// every pair of rows, and a CMIP6 file beside files of its directory and of
// neighbours that differ from it in one facet.
TEST_F(MetadataViewTest, SameIdentityIsEqualIdentityKeys) {
  // Starts from the table again and keeps a dataset, a path and a view for each row, as comparing
  // pairs needs all the records alive at the same time.
  const std::vector<Row> table = rows();
  std::vector<Dataset> datasets;
  std::vector<std::string> paths;
  for (const Row& row : table) {
    // Both vectors are complete before the first view is taken. Adding to them later could
    // reallocate and move the strings, short ones with their characters, from under the records
    // that refer to them.
    datasets.push_back(row.dataset(dir_));
    paths.push_back(row.path(dir_));
  }
  // One record per row, in contrast to the single reused one of the test above: reusing it here
  // would overwrite one side of the comparison.
  std::deque<MetadataView> views(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Viewing the rows also leaves their attributes in the process's cache. The neighbours below
    // depend on this, since they are viewed from the cache alone.
    ASSERT_TRUE(std::holds_alternative<Viewed>(view_file(datasets[i], paths[i], views[i]))) << table[i].label;
  }
  // All ordered pairs, including a row with itself, so the comparison is also checked to be
  // symmetric and to hold for a record against itself. The rows that share a key give matches off
  // the diagonal too.
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = 0; j < table.size(); ++j) {
      // Key equality is judged on the written keys, so same_identity is measured against the table
      // and not against another method of the view.
      EXPECT_EQ(views[i].same_identity(views[j]), table[i].key == table[j].key)
          << table[i].label << " " << table[j].label;
    }
  }

  // Zero-based: six CMIP5 rows stand before it. The check below stops the test if the table's
  // order changes, before the replacements are applied to a path that lacks their text. It wraps
  // the label in a string to compare characters, not pointers.
  const std::size_t cmip6 = 6;
  ASSERT_EQ(std::string(table[cmip6].label), "cmip6");
  // Each entry is one text replacement applied to the path of the "cmip6" row. Most of the false
  // ones extend a name instead of changing it, r1i1p1f3 to r1i1p1f33 for one, to catch a
  // comparison that stops at a common prefix.
  const struct {
    const char* from;
    const char* to;
    bool same;
  } neighbours[] = {
      {"185001-194912", "195001-201412", true},  // another file of the directory
      {"v20190624", "v20200101", true},          // another version
      {"gn", "gr", false},
      {"r1i1p1f3", "r1i1p1f33", false},
      {"HadGEM3-GC31-LL", "HadGEM3-GC31-LL-Veg", false},
      {"historical", "historical-ext", false},
      {"MOHC", "MOHC2", false},
  };
  // Starts from the untouched path each time, so the changes do not add up and each neighbour
  // differs from the row in one respect.
  for (const auto& n : neighbours) {
    std::string path = paths[cmip6];
    // The search begins at "/CMIP6/", so a temporary directory whose name happens to contain a
    // text such as "gn" is left alone. All occurrences after that point are replaced, because a
    // facet can stand both in a directory and in the file name, and the two have to agree.
    for (std::size_t at = path.find(n.from, path.find("/CMIP6/")); at != std::string::npos;
         at = path.find(n.from, at + std::strlen(n.to))) {
      // The next search resumes after the inserted text, not at its start. MOHC2 contains MOHC, so
      // searching again from the same place would find it over and over and grow the path without
      // end.
      path.replace(at, std::strlen(n.from), n.to);
    }
    MetadataView neighbour;
    // No file exists at the changed path, so its attributes can come only from the cache. That
    // works because the cache finds them without regard to the facets changed here: the table and
    // the variable are still those of the row.
    ASSERT_TRUE(std::holds_alternative<Viewed>(
        view_file(datasets[cmip6], path, neighbour, AttributeFiles::CachedOnly)))
        << path;
    // same_identity and equality of the keys are checked separately, as they are two ways to the
    // same answer and callers may use either.
    EXPECT_EQ(neighbour.same_identity(views[cmip6]), n.same) << n.to;
    EXPECT_EQ(neighbour.identity_key() == views[cmip6].identity_key(), n.same) << n.to;
  }
}

// Texts longer than the record's own buffer, keys longer than the digest's,
// and a custom layout of more levels than the reader keeps on the stack.
TEST_F(MetadataViewTest, LongNamesAndDeepLayouts) {
  // Three names of 150 bytes. Joined by dashes they make a model of 3 * 150 + 2 = 452 bytes, which
  // alone takes the key past the 320 bytes required below.
  const std::string a(150, 'a');
  const std::string b(150, 'b');
  const std::string c(150, 'c');
  const Dataset cordex{"ds", "/data", Specification(Specification::Kind::Cordex)};
  // The three long names stand in the directories and again in the file name, in the order the
  // CORDEX layout expects in each place, so that the two agree and the path is accepted.
  const std::string cordex_path = "/data/cordex/output/EUR-11/CLMcom/" + a + "/rcp85/r1i1p1/" + b +
                                  "/" + c + "/day/tas/v1/tas_EUR-11_" + a + "_rcp85_r1i1p1_" + b +
                                  "_" + c + "_day_20060101-20101231.nc";
  std::vector<std::string> levels;
  std::string deep_path = "/deep";
  // Forty levels with distinct names: the letter repeats after 26, but the number behind it does
  // not. A directory name has 21 bytes for the first ten levels and 22 after that, so the 39
  // levels that stay custom add 10 * 24 + 29 * 25 = 965 bytes to the key, length prefixes
  // included.
  for (int i = 0; i < 40; ++i) {
    levels.push_back("level" + std::to_string(i));
    deep_path += "/" + std::string(20, static_cast<char>('a' + i % 26)) + std::to_string(i);
  }
  // The layout needs a model, so the last level, level39, becomes it. That leaves 39 levels the
  // record has no facet of its own for, which is the count checked at the end.
  levels.back() = "model";
  deep_path += "/tas.nc";
  // A copy, since kRest is shared and constant. The project is added because neither the
  // directories nor the file name of this layout give one.
  std::map<std::string, std::string> defaults = kRest;
  defaults["project"] = "P";
  const Dataset deep{"ds", "/deep", custom(levels, {"variable"}, defaults)};

  MetadataView view;
  // The pairs hold pointers to the datasets but copies of the paths. The copies last as long as
  // the loop, which covers each use of the view's text inside it. The deep layout comes second, so
  // it follows a record with a long model and no levels of this kind.
  for (const auto& [dataset, path] : {std::pair{&cordex, cordex_path}, {&deep, deep_path}}) {
    SCOPED_TRACE(path);
    const auto owned = dataset->metadata_from_path(path);
    ASSERT_TRUE(owned) << owned.error().message();
    // Goes to the dataset directly, without view_file, and passes no attribute setting: neither
    // layout here reads any from the file.
    ASSERT_TRUE(dataset->view_from_path(path, view));
    std::string document;
    view.append_solr_json(document, dataset->name);
    EXPECT_EQ(document, solr_document(*owned, dataset->name));
    // Guards the test's own premise. If the names were shortened, the digest check below would
    // still pass but would no longer cover long keys.
    EXPECT_GT(owned->to_identity_key().size(), 320u);
    EXPECT_EQ(view.identity_digest(), identity_digest(owned->to_identity_key()));
  }
  // The view still holds the deep layout, the last one read. The path copies ended with the loop,
  // so only the number of levels is asked for here and not their text.
  EXPECT_EQ(view.levels().size(), 39u);
  const auto owned = cordex.metadata_from_path(cordex_path);
  EXPECT_EQ(owned->model, a + "-" + b + "-" + c);
}

// Every refusal of the owned record, with its reason and message, is the
// view's.
TEST_F(MetadataViewTest, RefusesAsTheOwnedRecordDoes) {
  // The datasets are set up to fail in chosen ways: the custom layout has a default for the
  // product alone, so six required values stay unset for a path that is otherwise well formed.
  const Dataset cmip6{"ds", dir_.path(), Specification(Specification::Kind::Cmip6)};
  const Dataset custom_layout{"ds", "/r", custom({"project", "model"}, {"variable", "time"},
                                                 {{"product", "p"}})};
  // None of the files named here is created, and no row of the table uses the variable clt. Its
  // attributes are therefore not in the cache when the last case asks for cached ones only.
  const std::string cmip6_dir =
      dir_.path() + "/CMIP6/CMIP/INST/M/historical/r1i1p1f1/Amon/clt/gn/v1/";
  // The byte 0xFF cannot occur in UTF-8; its message shows it once as the replacement character
  // U+FFFD and once as the escape \xFF. The path "/rr/P/M" begins with the letters of the root
  // "/r" but does not lie beneath it, so a prefix has to match whole components.
  const struct {
    const Dataset* dataset;
    std::string path;
    const char* message;  // empty: NotCached
    // Open unless a case says otherwise; CachedOnly turns a missing attribute into NotCached
    // instead of a read of the file.
    AttributeFiles files = AttributeFiles::Open;
  } cases[] = {
      {&custom_layout, "/r/P/M\xff/tas_2000-2001.nc",
       "/r/P/M\xef\xbf\xbd/tas_2000-2001.nc not a valid drs file, has non UTF8 characters in "
       "path:\n\"/r/P/M\\xFF/tas_2000-2001.nc\""},
      {&custom_layout, "/rr/P/M/tas_2000-2001.nc",
       "/rr/P/M/tas_2000-2001.nc not a valid drs file, skipping:\nIncorrect prefix for dataset: "
       "prefix not found"},
      {&custom_layout, "/r/P/M/tas_2000-2001.nc",
       "/r/P/M/tas_2000-2001.nc not a valid drs file, skipping:\nmissing required values: needs "
       "[\"institute\", \"experiment\", \"time_frequency\", \"realm\", \"cmor_table\", "
       "\"ensemble\"]"},
      {&cmip6, cmip6_dir + "clt_Amon_M_historical_r1i1p1f1_gn_201501-201412.nc",
       ""},  // replaced below: the message names the fixture's path
      {&cmip6, cmip6_dir + "clt_Amon_M_historical_r1i1p1f1_gn_201401-201412.nc", "",
       AttributeFiles::CachedOnly},
  };
  MetadataView view;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Owned record and view get the same dataset, path and setting, so a difference in outcome can
    // come only from the two ways of reading. The view is reused, so one refusal follows another
    // on the same object.
    const FileRecord owned = file_record(*c.dataset, c.path, c.files);
    const FileView viewed = view_file(*c.dataset, c.path, view, c.files);
    if (const auto* skip = std::get_if<FileSkip>(&owned)) {
      const auto* view_skip = std::get_if<FileSkip>(&viewed);
      // Stops before the pointer is used if the view accepted, or reported as not cached, what the
      // owned record refused.
      ASSERT_NE(view_skip, nullptr);
      EXPECT_EQ(view_skip->reason, skip->reason);
      EXPECT_EQ(view_skip->message, skip->message);
      EXPECT_EQ(view_skip->cause, skip->cause);
      // An empty message skips only the comparison with a written text; the view has already been
      // held to the owned record's message. The time range case is one of these, and its full
      // message is checked after the loop.
      if (*c.message != '\0') {
        EXPECT_EQ(skip->message, c.message);
      }
    } else {
      // Any outcome other than a skip has to be NotCached on both sides, so a case that was
      // accepted after all fails here.
      EXPECT_TRUE(std::holds_alternative<NotCached>(owned));
      EXPECT_TRUE(std::holds_alternative<NotCached>(viewed));
    }
  }
  // Index 3 is the case whose range starts in 2015-01 and ends in 2014-12; a case added before it
  // shifts the index. Its file does not exist, yet the reason has to be the time range and not a
  // failed read, which makes the order of the checks part of what is tested.
  const auto refused = view_file(cmip6, cases[3].path, view);
  ASSERT_TRUE(std::holds_alternative<FileSkip>(refused));
  EXPECT_EQ(std::get<FileSkip>(refused).reason, SkipReason::InvalidTimeRange);
  EXPECT_EQ(std::get<FileSkip>(refused).message,
            cases[3].path + " not a valid drs file, skipping:\ntime range is not a valid date "
                            "range: [2015-01 TO 2014-12]");
}

// The attribute texts that records view stay where they are while their
// cache lives, however many keys it takes after them; a second cache holds
// texts of its own, and the thread's last entry of one cache is never taken
// for the other's.
TEST(MetadataViewCache, AttributeTextsStayWhileTheirCacheLives) {
  // Counts calls of both readers, so that the end of the test can tell a cached answer from a
  // second read.
  int reads = 0;
  // Makes a reader for one cache. It keeps a reference to the counter, which is declared before
  // the caches and so outlives them, and a view of the realm, which is a string literal here.
  const auto reader = [&reads](std::string_view realm) {
    return [&reads, realm](AttrLayout, const std::string& path) -> FileAttrs {
      ++reads;
      // The realm returned is the cache's own word joined to the path it was asked for, as
      // "atmosa.nc". The text thus tells which cache read it and from which file. It is a string
      // built for this call, so the cache has to keep it for views to refer to.
      return std::pair{"mon", std::string(realm) + path};
    };
  };
  AttributeCache first(reader("atmos"));
  AttributeCache second(reader("ocean"));
  ::drs::Cmip6 record;
  // Only the era, the table, the variable and the path are set; the variable is what varies
  // between keys below.
  record.mip_era = "CMIP6";
  record.table_id = "Amon";
  record.variable_id = "tas";
  record.path = "a.nc";
  MetadataView early;
  ASSERT_TRUE(view_cmip6(record, "", true, early, first));
  // Index 6 is the realm, counting from zero in the order of the search document: project,
  // product, institute, model, experiment, time frequency, realm. The view is kept to compare both
  // the characters and their address later.
  const std::string_view early_realm = early.fields()[6];
  EXPECT_EQ(early_realm, "atmosa.nc");

  // Enough keys to grow the map many times over.
  std::vector<std::string> variables;
  // The names run from tas0 to tas1999. None equals plain "tas", so each is a new key and causes
  // one read. The list is complete before it is used, so its growth moves no name while a record
  // is being viewed.
  for (int i = 0; i < 2000; ++i) variables.push_back("tas" + std::to_string(i));
  MetadataView view;
  for (const std::string& variable : variables) {
    record.variable_id = variable;
    // Writes to a second view and leaves the early one as it was, still referring to the text
    // stored for the first key.
    ASSERT_TRUE(view_cmip6(record, "", true, view, first));
  }
  // Reads the characters through the old reference after 2000 further keys have gone in, which
  // holds only if the cache did not move or free that text while growing.
  EXPECT_EQ(early_realm, "atmosa.nc");
  EXPECT_EQ(early.fields()[6].data(), early_realm.data());

  // The same key through the other cache, then through the first again:
  // each answers with its own entry, the first without a second read.
  record.variable_id = "tas";
  // A different path with the same key makes the source of an answer visible: a new read would end
  // in "b.nc", a cached one in "a.nc".
  record.path = "b.nc";
  // The second cache has not seen this key, so it reads once and answers "oceanb.nc". Doing this
  // directly before asking the first cache makes the thread's last entry belong to the wrong
  // cache, with a key that matches.
  ASSERT_TRUE(view_cmip6(record, "", true, view, second));
  EXPECT_EQ(view.fields()[6], "oceanb.nc");
  ASSERT_TRUE(view_cmip6(record, "", true, view, first));
  // Still "atmosa.nc" although the record now names b.nc, since the path is no part of the key.
  EXPECT_EQ(view.fields()[6], "atmosa.nc");
  // A fresh lookup returns the very address that the early record holds, so the entry itself
  // stayed in place and was not replaced by an equal copy.
  EXPECT_EQ(view.fields()[6].data(), early_realm.data());
  // One read for the first "tas", 2000 for the numbered names and one through the second cache
  // make 2002; the last lookup adds none.
  EXPECT_EQ(reads, 2002);
}

// The latest-version map takes the digest for the identity's key text.
TEST(MetadataViewLatest, DigestAndKeyTextAreOneIdentity) {
  // Same text as the key of the "cmip6" row: the grid label gn is its last part and the empty
  // region, "0:", stands before it.
  const std::string key =
      "5:CMIP64:CMIP4:MOHC15:HadGEM3-GC31-LL10:historical3:mon5:atmos4:Amon8:r1i1p1f33:tas0:2:gn";
  LatestVersions versions;
  // The three offers alternate between digest and key text. If the map took them for different
  // identities, the second offer would be New rather than Newer.
  EXPECT_EQ(versions.offer(identity_digest(key), "v1"), VersionDecision::New);
  EXPECT_EQ(versions.offer(key, "v2"), VersionDecision::Newer);
  // An older version is reported as such and does not replace the stored one, so v2 is still the
  // newest in the next check.
  EXPECT_EQ(versions.offer(identity_digest(key), "v1"), VersionDecision::Older);
  EXPECT_EQ(versions.newest(identity_digest(key)), "v2");
  // One more byte makes another identity, which was not offered, so the answer is empty. The size
  // of 1 afterwards shows that asking added no entry and that the three offers shared one.
  EXPECT_EQ(versions.newest(key + "x"), std::nullopt);
  EXPECT_EQ(versions.size(), 1u);
}

}  // namespace
}  // namespace tesmo::layout
