/*
 * Runs whole relative paths through CordexCmip6::from_path and compares one string for each: the
 * record's dump on success, the error's message on failure. Facets holds the values of a valid
 * path, and path() writes them into the directories and, through file_name(), into the name, so a
 * case overrides just the members it is about. Paths with a missing directory level are written
 * out by hand, because path() cannot leave a level out.
 */
#include "drs/cordex_cmip6.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_dump.h"

namespace drs {
namespace {

using testing::dump;

// The facets of one file, written into its directories and its file name
// alike; each case changes what it is about.
struct Facets {
  // Empty by default, which puts the activity directly after the project. The cases use designated
  // initializers, which must follow the order of declaration, so reordering these members breaks
  // them.
  std::string era;  // with its "/" when present
  std::string activity = "DD";
  std::string domain = "AFR-25";
  std::string institution = "INST";
  std::string driving_source = "GCM";
  std::string driving_experiment = "historical";
  std::string driving_variant = "r1i1p1f1";
  std::string source = "RCM123";
  std::string version_realization = "v1-r1";
  std::string frequency = "mon";
  std::string variable = "tas";
  std::string version = "v20240319";
  // Carries its own leading "_", since file_name adds none before it.
  std::string time = "_201101-201412";
};

// The order differs from the directories: the institution comes after the driving variant here,
// but right after the domain there. Era, activity and version do not appear in the name.
std::string file_name(const Facets& f) {
  return f.variable + "_" + f.domain + "_" + f.driving_source + "_" + f.driving_experiment + "_" +
         f.driving_variant + "_" + f.institution + "_" + f.source + "_" + f.version_realization +
         "_" + f.frequency + f.time + ".nc";
}
std::string path(const Facets& f) {
  return "CORDEX-CMIP6/" + f.era + f.activity + "/" + f.domain + "/" + f.institution + "/" +
         f.driving_source + "/" + f.driving_experiment + "/" + f.driving_variant + "/" + f.source +
         "/" + f.version_realization + "/" + f.frequency + "/" + f.variable + "/" + f.version +
         "/" + file_name(f);
}

// Spelled out rather than built, so that path() itself can be checked against it.
const std::string kExample =
    "CORDEX-CMIP6/DD/AFR-25/INST/GCM/historical/r1i1p1f1/RCM123/v1-r1/mon/tas/v20240319/"
    "tas_AFR-25_GCM_historical_r1i1p1f1_INST_RCM123_v1-r1_mon_201101-201412.nc";
const std::string kExampleRecord =
    "project=CORDEX-CMIP6 era=- activity=DD domain=AFR-25 institution=INST driving_source=GCM "
    "driving_experiment=historical driving_variant=r1i1p1f1 source=RCM123 "
    "version_realization=v1-r1 frequency=mon variable=tas version=v20240319 "
    "time=2011-01..2014-12";

// The input is inserted unescaped, so this suits only text that the message leaves unchanged,
// without quotes or backslashes, for instance.
std::string error(const std::string& input, const char* kind) {
  return "invalid cordex-cmip6 path: Parsing Error: Error { input: \"" + input +
         "\", code: " + kind + " }";
}

struct Case {
  std::string path;
  std::string expected;  // the record's dump, or the error's display text
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The record's texts are views into c.path, which has to outlive the dump.
    auto record = CordexCmip6::from_path(c.path);
    EXPECT_EQ(record ? dump(*record) : record.error().message(), c.expected) << c.path;
  }
}

TEST(CordexCmip6, AcceptedPaths) {
  // Stops the test on a mismatch, because rows built by path() would then no longer test what they
  // say.
  ASSERT_EQ(path({}), kExample);
  // The variant label is printed from its numbers, so "r01i1p1f1" comes out as "r1i1p1f1". The
  // frequency is kept as text, so "1HR" stays in capitals.
  check({
      {kExample, kExampleRecord},
      {path({.era = "CMIP6/"}),
       "project=CORDEX-CMIP6 era=CMIP6 activity=DD domain=AFR-25 institution=INST "
       "driving_source=GCM driving_experiment=historical driving_variant=r1i1p1f1 source=RCM123 "
       "version_realization=v1-r1 frequency=mon variable=tas version=v20240319 "
       "time=2011-01..2014-12"},
      // A fixed field: no time range.
      {"CORDEX-CMIP6/DD/AFR-25/INST/GCM/ssp370/r1i1p1f1/RCM123/v1-r1/fx/orog/v20240319/"
       "orog_AFR-25_GCM_ssp370_r1i1p1f1_INST_RCM123_v1-r1_fx.nc",
       "project=CORDEX-CMIP6 era=- activity=DD domain=AFR-25 institution=INST "
       "driving_source=GCM driving_experiment=ssp370 driving_variant=r1i1p1f1 source=RCM123 "
       "version_realization=v1-r1 frequency=fx variable=orog version=v20240319 time=-"},
      // Names with dashes, a domain ending in "i", a frequency as written.
      {path({.era = "CMIP6/", .domain = "EUR-12i", .institution = "CLMcom-KIT",
             .driving_source = "MPI-ESM1-2-HR", .driving_variant = "r01i1p1f1",
             .source = "ICON-CLM-202407-1-1", .version_realization = "v1-r2", .frequency = "1hr",
             .variable = "pr", .time = "_202001010030-202012312330"}),
       "project=CORDEX-CMIP6 era=CMIP6 activity=DD domain=EUR-12i institution=CLMcom-KIT "
       "driving_source=MPI-ESM1-2-HR driving_experiment=historical driving_variant=r1i1p1f1 "
       "source=ICON-CLM-202407-1-1 version_realization=v1-r2 frequency=1hr variable=pr "
       "version=v20240319 time=2020-01-01-00-30..2020-12-31-23-30"},
      {path({.frequency = "1HR", .time = "_1950-1959"}),
       "project=CORDEX-CMIP6 era=- activity=DD domain=AFR-25 institution=INST "
       "driving_source=GCM driving_experiment=historical driving_variant=r1i1p1f1 "
       "source=RCM123 version_realization=v1-r1 frequency=1HR variable=tas version=v20240319 "
       "time=1950..1959"},
  });
}

TEST(CordexCmip6, RefusedPaths) {
  // "CORDEX-CMIP6/" is 13 characters long, so substr(13) leaves the path from the activity on.
  const std::string cordex = "CORDEX/" + path({}).substr(13);
  // The directories are read before the file name, so a bad facet present in both is reported at
  // its directory. Without the version_realization level everything moves up by one: "mon" is
  // taken for it, "tas" for the frequency and "v20240319" for the variable, and the version is
  // then looked for at the file name.
  check({
      {cordex, error(cordex, "Verify")},
      {"cordex-cmip6/" + path({}).substr(13), error("cordex-cmip6/" + path({}).substr(13), "Verify")},
      // No suffix after the end date.
      {path({.time = "_201101-201412-x"}), error("-x.nc", "Tag")},
      {path({.time = "_201101"}), error("_201101.nc", "Tag")},
      {path({.driving_variant = "r1i1p1"}),
       error("/RCM123/v1-r1/mon/tas/v20240319/" + file_name({.driving_variant = "r1i1p1"}), "Tag")},
      // The version level missing: the variable's directory is met at the file name.
      {"CORDEX-CMIP6/DD/AFR-25/INST/GCM/historical/r1i1p1f1/RCM123/v1-r1/mon/tas/" +
           file_name({}),
       error(file_name({}), "Tag")},
      // The version_realization level missing: the frequency is taken for it.
      {"CORDEX-CMIP6/DD/AFR-25/INST/GCM/historical/r1i1p1f1/RCM123/mon/tas/v20240319/" +
           file_name({}),
       error(file_name({}), "Tag")},
      {path({.source = "RCM_123"}),
       error("_123/v1-r1/mon/tas/v20240319/" + file_name({.source = "RCM_123"}), "TakeWhile1")},
      {kExample + ".nc", error(".nc", "Eof")},
  });
}

}  // namespace
}  // namespace drs
