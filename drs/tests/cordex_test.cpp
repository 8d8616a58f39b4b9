/*
 * Runs whole relative paths through Cordex::from_path and compares the record's dump, or the
 * error's message, with an expected string. The rows are put together from a shared directory
 * prefix, a file name and the matching start of the dump, so each one shows only where it departs
 * from them.
 */
#include "drs/cordex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_dump.h"

namespace drs {
namespace {

using testing::dump;

struct Case {
  std::string path;
  std::string expected;  // the record's dump, or the error's display text
};

// Ends before the version directory, which is optional; each row adds one or goes straight on to
// the file name.
const std::string kDirs = "act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/v1/day/vname/";
const std::string kFile = "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day_20060101-20101231.nc";
const std::string kFields =
    "activity=act product=prod1 domain=DOM-11 institution=INST driving_model=DRIVER-1 "
    "experiment=exp1 ensemble=r1i1p1 rcm=RCM-1 rcm_version=v1 frequency=day variable=vname";

std::string error(const std::string& input, const char* kind) {
  return "error parsing CORDEX path: Parsing Error: Error { input: \"" + input +
         "\", code: " + kind + " }";
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto record = Cordex::from_path(c.path);
    EXPECT_EQ(record ? dump(*record) : record.error().message(), c.expected) << c.path;
  }
}

TEST(Cordex, AcceptedPaths) {
  // In the "v2_DOM-11" row, "v2" is followed by "_" and not "/", so it is no version directory.
  // The record's variable is still "vname", the one from the directory. Frequency words are
  // matched without regard to case and printed in lower case, so "SEM" gives "sem".
  check({
      {kDirs + "v20150101/" + kFile, kFields + " version=v20150101 time=2006-01-01..2010-12-31"},
      {kDirs + kFile, kFields + " version=- time=2006-01-01..2010-12-31"},
      // A file name that begins like a version is still the file name.
      {kDirs + "v2_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day.nc", kFields + " version=- time=-"},
      // The file name's frequency is checked against the table but not stored.
      {kDirs + "v20150101/vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_MON_200601-201012.nc",
       kFields + " version=v20150101 time=2006-01..2010-12"},
      {"act/prod1/DOM-11/INST/DRIVER-1/exp1/r01i1p1/RCM-1/v1/SEM/vname/v1/"
       "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_sem_2006-2010.nc",
       "activity=act product=prod1 domain=DOM-11 institution=INST driving_model=DRIVER-1 "
       "experiment=exp1 ensemble=r1i1p1 rcm=RCM-1 rcm_version=v1 frequency=sem variable=vname "
       "version=v1 time=2006..2010"},
  });
}

TEST(Cordex, RejectedPaths) {
  const std::string mon_dirs = "act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/v1/";
  // An unknown frequency is reported from the start of the word. With the rcm_version level
  // missing, "day" is taken for it and "vname" is looked up as the frequency. After a version
  // directory only the file name can follow, so "extra" is read as its variable and the "/" stands
  // where "_" is needed.
  check({
      {mon_dirs + "yr/vname/" + kFile, error("yr/vname/" + kFile, "MapRes")},
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_hourly_20060101-20101231.nc",
       error("hourly_20060101-20101231.nc", "MapRes")},
      // No suffix after the end date.
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day_200601-201012-x.nc",
       error("-x.nc", "Tag")},
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day_185001-1850123.nc",
       error("3.nc", "Tag")},
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day_200601.nc",
       error("_200601.nc", "Tag")},
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1ip1_RCM-1_v1_day.nc",
       error("p1_RCM-1_v1_day.nc", "Digit")},
      {kDirs + "vname_DOM-11_DRIVER-1_exp1_r1i1p1-RCM-1_v1_day.nc",
       error("-RCM-1_v1_day.nc", "Tag")},
      // One directory level missing: the frequency word meets the variable.
      {"act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/day/vname/" + kFile,
       error("vname/" + kFile, "MapRes")},
      {kDirs + "v20150101/extra/" + kFile, error("/" + kFile, "Tag")},
      {kDirs + kFile + ".nc", error(".nc", "Eof")},
  });
}

TEST(CordexVocabulary, WordsMatchAfterLowerCasing) {
  using namespace cordex;
  EXPECT_EQ(frequency_from_str("Sem"), Frequency::Sem);
  EXPECT_EQ(to_string(*frequency_from_str("1HR")), "1hr");
  // The error holds the word after lower-casing, not as it was given.
  EXPECT_EQ(frequency_from_str("YR").error(), "yr");
  EXPECT_EQ(to_string(Frequency::Fx), "fx");
}

}  // namespace
}  // namespace drs
