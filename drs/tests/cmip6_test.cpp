/*
 * Tests the CMIP6 path grammar through the public entry points and, for grid labels, through the
 * parser function itself. Cases pair a path with one expected string: the dump of the record if
 * the path is accepted, or the full error message if it is refused. Comparing text lets one check
 * cover both outcomes and pin the exact spot where parsing stops. Further tests cover the
 * CMIP6Plus era and the text form of the variant label.
 */
#include "drs/cmip6.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/cmip6.h"
#include "record_dump.h"

namespace drs {
namespace {

using testing::dump;

// A case holds a single expected string, so a path that is accepted when it should fail shows up
// as a dump compared with an error message.
struct Case {
  std::string path;
  std::string expected;  // the record's dump, or the error's display text
};

// Fields shared by the accepted cases whose directories are the default ones. The string stops
// before the time, so a case appends " time=-" or a range, plus a suffix if there is one. The
// sub-experiment is "-" because a plain r1i1p1f1 directory has none.
const std::string kFields =
    "era=CMIP6 activity=Act1 institution=INST source=MODEL-1 experiment=exp1 subexperiment=- "
    "variant=r1i1p1f1 table=Tab1 variable=vname grid=gn version=v20190101";
// Starts at the variable directory, so cases that spell out the levels above it, such as a changed
// era or doubled slashes, can still share a valid ending.
const std::string kTail = "vname/gn/v20190101/vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.nc";

// Varies only the member directory, the grid directory and the file name; the other levels stay
// fixed and agree with kFields.
std::string path_with(const std::string& member_dir, const std::string& grid_dir,
                      const std::string& file_name) {
  return "CMIP6/Act1/INST/MODEL-1/exp1/" + member_dir + "/Tab1/vname/" + grid_dir + "/v20190101/" +
         file_name;
}

// `input` is the text left at the point of failure and goes into the message verbatim. A case
// whose remainder holds tabs or quotes must therefore pass it already escaped, as the last refused
// path does.
std::string error(const std::string& input, const char* kind) {
  return "invalid cmip6 path: Parsing Error: Error { input: \"" + input + "\", code: " + kind +
         " }";
}

// Reads the record only when parsing succeeded and the message only when it failed. EXPECT lets
// the remaining cases run after a mismatch, and the path is printed to identify the one that
// failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto record = Cmip6::from_path(c.path);
    EXPECT_EQ(record ? dump(*record) : record.error().message(), c.expected) << c.path;
  }
}

// The dumped values come from the directories; the file name adds only the time range and suffix.
// So "other_T_M_e_r9i9p9f9_gna_18500101-18501231-clim.nc" leaves the variable at vname and the
// variant at r1i1p1f1, yet yields time=1850-01-01..1850-12-31 and suffix=-clim.
TEST(Cmip6, AcceptedPaths) {
  const std::string file = "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.nc";
  check({
      {path_with("r1i1p1f1", "gn", file), kFields + " time=1850-01..2014-12"},
      {path_with("s1960-r1i1p1f1", "gn",
                 "vname_Tab1_MODEL-1_exp1_s1960-r1i1p1f1_gn_185001-201412.nc"),
       "era=CMIP6 activity=Act1 institution=INST source=MODEL-1 experiment=exp1 "
       "subexperiment=s1960 "
       "variant=r1i1p1f1 table=Tab1 variable=vname grid=gn version=v20190101 "
       "time=1850-01..2014-12"},
      // Any numeric characters count for the sub-experiment year.
      {path_with("none-r01i2p3f004", "gr1z", "vname_Tab1_MODEL-1_exp1_s١٩٦٠-r1i1p1f1_gm.nc"),
       "era=CMIP6 activity=Act1 institution=INST source=MODEL-1 experiment=exp1 "
       "subexperiment=none "
       "variant=r1i2p3f4 table=Tab1 variable=vname grid=gr1z version=v20190101 time=-"},
      // The file name's components may differ from the directories.
      {path_with("r1i1p1f1", "gn", "other_T_M_e_r9i9p9f9_gna_18500101-18501231-clim.nc"),
       kFields + " time=1850-01-01..1850-12-31 suffix=-clim"},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gr.nc"), kFields + " time=-"},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_1850-201412.nc"),
       kFields + " time=1850..2014-12"},
      {"CMIP6//Act1//INST/MODEL-1/exp1/r1i1p1f1//Tab1/" + kTail,
       kFields + " time=1850-01..2014-12"},
  });
}

// The quoted remainder shows how far parsing got. For the grid directory "gn1", "gn" is consumed
// and the error starts at "1/"; for "gx" only "g" is consumed and it starts at "x/". A lone date
// "_185001" is handed back whole, underscore included, because the range needs two ends.
TEST(Cmip6, RejectedPaths) {
  const std::string file = "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.nc";
  // The era is compared as a whole segment, so a mismatch reports the path from its beginning,
  // even for "CMIP6-x", which starts with the right word.
  const std::string lower = "cmip6/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/" + kTail;
  const std::string suffixed = "CMIP6-x/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/" + kTail;
  check({
      {lower, error(lower, "Verify")},
      {suffixed, error(suffixed, "Verify")},
      {"/" + path_with("r1i1p1f1", "gn", file),
       error("/" + path_with("r1i1p1f1", "gn", file), "TakeWhile1")},
      {path_with("r1i1p1", "gn", file), error("/Tab1/vname/gn/v20190101/" + file, "Tag")},
      {path_with("s196-r1i1p1f1", "gn", file),
       error("s196-r1i1p1f1/Tab1/vname/gn/v20190101/" + file, "Tag")},
      {path_with("r1i1p1fx", "gn", file), error("x/Tab1/vname/gn/v20190101/" + file, "Digit")},
      {path_with("r1i1p1f1", "gn1", file), error("1/v20190101/" + file, "TakeWhile1")},
      {path_with("r1i1p1f1", "gx", file), error("x/v20190101/" + file, "Tag")},
      {"CMIP6/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/vname/gn/latest/" + file,
       error("latest/" + file, "Tag")},
      // One directory level missing: the variable is read as the grid label.
      {"CMIP6/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/gn/v20190101/" + file,
       error("v20190101/" + file, "Tag")},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412"),
       error("", "Tag")},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.txt"),
       error(".txt", "Tag")},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001.nc"),
       error("_185001.nc", "Tag")},
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_185001-201412.nc"),
       error("185001-201412.nc", "Tag")},
      {path_with("r1i1p1f1", "gn", file + ".1"), error(".1", "Eof")},
      // The remaining text is quoted in the message.
      {path_with("r1i1p1f1", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn\t\"x\".nc"),
       error("\\t\\\"x\\\".nc", "Tag")},
  });
}

// CMIP6Plus is the CMIP6 grammar under its own era directory; neither
// layout takes the other's era.
TEST(Cmip6Plus, TheCmip6GrammarUnderItsOwnEra) {
  // Begins with a slash so that an era name can be put directly in front of it.
  const std::string below = "/Act1/INST/MODEL-1/exp1/s1960-r1i1p1f1/Tab1/" + kTail;
  const std::string plus = "CMIP6Plus" + below;
  const auto record = Cmip6::from_cmip6plus_path(plus);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(dump(*record),
            "era=CMIP6Plus activity=Act1 institution=INST source=MODEL-1 experiment=exp1 "
            "subexperiment=s1960 variant=r1i1p1f1 table=Tab1 variable=vname grid=gn "
            "version=v20190101 time=1850-01..2014-12");

  // Only the prefix differs from error(), which shows that a failure is reported under the layout
  // the caller asked for.
  const auto plus_error = [](const std::string& input, const char* kind) {
    return "invalid cmip6plus path: Parsing Error: Error { input: \"" + input +
           "\", code: " + kind + " }";
  };
  // Covers the other layout's era, a difference in case alone, and a valid name with extra text.
  for (const std::string era : {"CMIP6", "CMIP6plus", "CMIP6Plus-x"}) {
    const auto refused = Cmip6::from_cmip6plus_path(era + below);
    EXPECT_EQ(refused ? dump(*refused) : refused.error().message(),
              plus_error(era + below, "Verify"));
  }
  // A failure below the era must also carry the CMIP6Plus prefix. Parsing stops at the "x" of
  // "gx", so the short file name is never reached.
  const std::string gx = "CMIP6Plus/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/vname/gx/v1/f.nc";
  EXPECT_EQ(Cmip6::from_cmip6plus_path(gx).error().message(),
            plus_error("x/v1/f.nc", "Tag"));
  const auto as_cmip6 = Cmip6::from_path(plus);
  EXPECT_EQ(as_cmip6 ? dump(*as_cmip6) : as_cmip6.error().message(), error(plus, "Verify"));
}

// Calls the parser directly to see where a label ends, which a whole path shows only indirectly.
// After "gm" or "gn" only letters are taken, so "gn1" leaves "1"; after "gr" digits count as well,
// so "gr1z-x" gives "gr1z" and leaves "-x".
TEST(Cmip6, GridLabel) {
  struct GridCase {
    const char* input;
    const char* expected;  // "<label> | <rest>" or "<Kind> @ <rest>"
  };
  const GridCase cases[] = {
      {"gm", "gm | "},   {"gmx", "gm | x"}, {"gn", "gn | "},         {"gnz_", "gnz | _"},
      {"gn1", "gn | 1"}, {"gr", "gr | "},   {"gr1z-x", "gr1z | -x"}, {"grΩ٣/", "grΩ٣ | /"},
      {"gx", "Tag @ x"}, {"g", "Tag @ "},   {"xn", "Tag @ xn"},
  };
  for (const auto& c : cases) {
    std::string_view rest = c.input;
    auto label = parser::cmip6::parse_grid_label(rest);
    // On success `rest` has been advanced past the label. On failure the position is taken from
    // the error's own input, which for "gx" is "x".
    const std::string got = label ? std::string(*label) + " | " + std::string(rest)
                                  : std::string(parser::kind_name(label.error().code)) + " @ " +
                                        std::string(label.error().input);
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// Numbers are stored as values, so r010i02p3f0 prints as r10i2p3f0. The s2000 prefix is held apart
// from the variant label, and the r1i1p1f1 in the file name has no influence.
TEST(VariantLabel, TextFormDropsLeadingZerosAndTheSubexperiment) {
  auto record = Cmip6::from_path(
      path_with("s2000-r010i02p3f0", "gn", "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn.nc"));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->member_id.variant_label.to_string(), "r10i2p3f0");
}

}  // namespace
}  // namespace drs
