/*
 * Tests the CMIP7 path grammar by building paths from a set of facets and comparing the parsed
 * record, or the error, with expected text. A facet changed in a case reaches both the directories
 * and the file name, so a case names only what it is about. Parsing can start at the specification
 * directory or at the activity, and the cases cover both. The last test checks how that starting
 * point is chosen from a root directory.
 */
#include "drs/cmip7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/cmip7.h"
#include "record_dump.h"

namespace drs {
namespace {

using testing::dump;

// The facets of one file, written into its directories and its file name
// alike; each case changes what it is about.
struct Facets {
  std::string activity = "CMIP";
  std::string institution = "CCCma";
  std::string source = "CanESM6-0-MR";
  std::string experiment = "historical";
  // The dump shows the variant twice: as written, and as its separate numbers, here 2,1,1,1.
  std::string variant = "r2i1p1f1";
  std::string region = "glb";
  std::string frequency = "mon";
  std::string variable = "tas";
  std::string branding = "tavg-h2m-hxy-u";
  std::string grid = "g121";
  std::string version = "v20250622";
  // Carries its own leading underscore, so an empty string removes the whole time part and the
  // name ends "_r2i1p1f1.nc".
  std::string time = "_190001-190912";
};

// The order differs from the directories: the variable comes first and the variant last before the
// time. Activity, institution and version do not appear, so changing one of them leaves the file
// name as it was.
std::string file_name(const Facets& f) {
  return f.variable + "_" + f.branding + "_" + f.frequency + "_" + f.region + "_" + f.grid + "_" +
         f.source + "_" + f.experiment + "_" + f.variant + f.time + ".nc";
}
// Begins at the activity, which is the form expected with Start::Activity; path() puts the two
// fixed directories in front for Start::DrsSpecs.
std::string below_era(const Facets& f) {
  return f.activity + "/" + f.institution + "/" + f.source + "/" + f.experiment + "/" + f.variant +
         "/" + f.region + "/" + f.frequency + "/" + f.variable + "/" + f.branding + "/" + f.grid +
         "/" + f.version + "/" + file_name(f);
}
std::string path(const Facets& f) { return "MIP-DRS7/CMIP7/" + below_era(f); }

// Written out in full rather than built, so that it can serve as an independent check on the path
// builders.
const std::string kExample =
    "MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/g121/"
    "v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_190001-190912.nc";
const std::string kExampleRecord =
    "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=historical variant=r2i1p1f1 "
    "numbers=2,1,1,1 region=glb frequency=mon variable=tas branding=tavg-h2m-hxy-u grid=g121 "
    "version=v20250622 time=1900-01..1909-12";

// `input` is the unparsed tail, which normally includes the file name. A case that changes a facet
// used there must build the tail with the same change, as the "gn_x" grid case does.
std::string error(const std::string& input, const char* kind) {
  return "invalid cmip7 path: Parsing Error: Error { input: \"" + input + "\", code: " + kind +
         " }";
}

struct Case {
  std::string path;
  std::string expected;  // the record's dump, or the error's display text
  // Defaults to the full form, so only the cases that start at the activity have to name it.
  cmip7::Start start = cmip7::Start::DrsSpecs;
};

// The starting point is passed along with the path, since the same text can be valid from one
// start and refused from the other.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto record = Cmip7::from_path(c.path, c.start);
    EXPECT_EQ(record ? dump(*record) : record.error().message(), c.expected) << c.path;
  }
}

// Directories decide the facets and the file name supplies only the time, so the last case keeps
// variable=tas although its file is named "pr_...". Variant text is kept as written while its
// numbers lose leading zeros: r01i196001p1f1 gives 1,196001,1,1. The letter in i201001b stays part
// of that number.
TEST(Cmip7, AcceptedPaths) {
  // The other cases rest on the builders, so this stops the test at once if the default facets no
  // longer produce the written-out example.
  ASSERT_EQ(path({}), kExample);
  check({
      {kExample, kExampleRecord},
      // A root at .../MIP-DRS7/CMIP7: the path starts at the activity.
      {below_era({}), kExampleRecord, cmip7::Start::Activity},
      // A decadal start with its letter, kept as written.
      {path({.experiment = "dcppA-hindcast", .variant = "r1i201001bp1f1"}),
       "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=dcppA-hindcast "
       "variant=r1i201001bp1f1 numbers=1,201001b,1,1 region=glb frequency=mon variable=tas "
       "branding=tavg-h2m-hxy-u grid=g121 version=v20250622 time=1900-01..1909-12"},
      {path({.variant = "r01i196001p1f1", .region = "ata", .frequency = "yr", .variable = "lwsnl",
             .branding = "tavg-u-hxy-lnd", .grid = "g13s", .time = "_1880-2020"}),
       "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=historical "
       "variant=r01i196001p1f1 numbers=1,196001,1,1 region=ata frequency=yr variable=lwsnl "
       "branding=tavg-u-hxy-lnd grid=g13s version=v20250622 time=1880..2020"},
      // A fixed field has no time range.
      {path({.frequency = "fx", .variable = "sftlf", .branding = "ti-u-hxy-u", .time = ""}),
       "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=historical "
       "variant=r2i1p1f1 numbers=2,1,1,1 region=glb frequency=fx variable=sftlf "
       "branding=ti-u-hxy-u grid=g121 version=v20250622 time=-"},
      {path({.frequency = "3hr", .branding = "tpt-h2m-hxy-u", .time = "_190001010130-190001312230"}),
       "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=historical "
       "variant=r2i1p1f1 numbers=2,1,1,1 region=glb frequency=3hr variable=tas "
       "branding=tpt-h2m-hxy-u grid=g121 version=v20250622 "
       "time=1900-01-01-01-30..1900-01-31-22-30"},
      // The file name's components may differ from the directories'.
      {"MIP-DRS7//CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/"
       "g121/v20250622/pr_tmax-h2m-hxy-u_day_grl_g9_M_e_r1i1p1f1.nc",
       "activity=CMIP institution=CCCma source=CanESM6-0-MR experiment=historical "
       "variant=r2i1p1f1 numbers=2,1,1,1 region=glb frequency=mon variable=tas "
       "branding=tavg-h2m-hxy-u grid=g121 version=v20250622 time=-"},
  });
}

// Pins the place of failure as well as the refusal. The full example read from the activity takes
// MIP-DRS7, CMIP7, CMIP and CCCma as the first four levels, then fails at CanESM6-0-MR, where a
// variant is expected. In r2i1bbp1f1 one letter after the number is accepted in principle, but two
// are not, and the error starts at "bbp1f1".
TEST(Cmip7, RefusedPaths) {
  // The range itself is read, so the error starts after it, at "-clim.nc", where the extension is
  // expected.
  const std::string clim = path({.time = "_190001-190912-clim"});
  // The underscore lands in the directory and the file name alike; the directory is met first, so
  // the error is reported there.
  const std::string underscore_dir = path({.branding = "tavg_h2m-hxy-u"});
  // The first directory is right here, so the error starts at the era; with specs6 the first
  // directory is already wrong and the error quotes the whole path.
  const std::string era6 = "MIP-DRS7/CMIP6/" + below_era({});
  const std::string specs6 = "MIP-DRS6/CMIP7/" + below_era({});
  check({
      // CMIP7 file names have no suffix after the time range.
      {clim, error("-clim.nc", "Tag")},
      {underscore_dir,
       error("_h2m-hxy-u/g121/v20250622/" + file_name({.branding = "tavg_h2m-hxy-u"}),
             "TakeWhile1")},
      // An underscore in the file name's suffix shifts every later part.
      {"MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/"
       "g121/v20250622/tas_tavg_h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1.nc",
       error("historical_r2i1p1f1.nc", "Tag")},
      {era6, error("CMIP6/" + below_era({}), "Verify")},
      {specs6, error(specs6, "Verify")},
      {below_era({}), error(below_era({}), "Verify")},
      // The region level missing: the grid label is met at the version.
      {"MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/mon/tas/tavg-h2m-hxy-u/g121/"
       "v20250622/" + file_name({}),
       error("v20250622/" + file_name({}), "Tag")},
      // Under a root at MIP-DRS7/CMIP7 the two directories are not repeated.
      {kExample,
       error("CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/g121/v20250622/" +
                 file_name({}),
             "Tag"),
       cmip7::Start::Activity},
      {path({.variant = "r2i1p1"}),
       error("/glb/mon/tas/tavg-h2m-hxy-u/g121/v20250622/" + file_name({.variant = "r2i1p1"}),
             "Tag")},
      {path({.variant = "r2i1bbp1f1"}),
       error("bbp1f1/glb/mon/tas/tavg-h2m-hxy-u/g121/v20250622/" +
                 file_name({.variant = "r2i1bbp1f1"}),
             "Tag")},
      {path({.grid = "gn_x"}), error("_x/v20250622/" + file_name({.grid = "gn_x"}), "TakeWhile1")},
      {path({.grid = "x121"}), error("x121/v20250622/" + file_name({.grid = "x121"}), "Tag")},
      {path({.version = "latest"}), error("latest/" + file_name({}), "Tag")},
      {path({.time = "_190001"}), error("_190001.nc", "Tag")},
      {kExample + ".1", error(".1", "Eof")},
  });
}

// A root counts as lying at the era only when its last two directories are exactly MIP-DRS7 and
// CMIP7, with or without a trailing slash. Whole names are compared, so XMIP-DRS7/CMIP7 and
// MIP-DRS7/CMIP7-old do not count, nor does CMIP7 under another parent. Otherwise paths are
// expected to include both directories.
TEST(Cmip7, RootAtTheEraStartsBelowIt) {
  using cmip7::Start;
  const std::pair<const char*, Start> cases[] = {
      {"/data/MIP-DRS7/CMIP7", Start::Activity}, {"/data/MIP-DRS7/CMIP7/", Start::Activity},
      {"MIP-DRS7/CMIP7", Start::Activity},       {"/data", Start::DrsSpecs},
      {"/data/MIP-DRS7", Start::DrsSpecs},       {"/data/XMIP-DRS7/CMIP7", Start::DrsSpecs},
      {"/data/MIP-DRS7/CMIP7-old", Start::DrsSpecs}, {"/data/CMIP7", Start::DrsSpecs},
  };
  for (const auto& [root, start] : cases) EXPECT_EQ(cmip7::start_below(root), start) << root;
}

}  // namespace
}  // namespace drs
