#include "drs/cmip5.h"

#include <gtest/gtest.h>

#include <string>

#include "record_dump.h"

namespace drs {
namespace {

using testing::dump;

struct Case {
  std::string path;
  std::string expected;  // the record's dump, or the error's display text
};

template <class Parse>
void check(Parse parse, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto record = parse(c.path);
    EXPECT_EQ(record ? dump(*record) : record.error().message(), c.expected) << c.path;
  }
}

const std::string kCmorDirs = "act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/";
const std::string kCmorFields =
    "activity=act product=prod1 institute=INST model=MODEL-1 experiment=exp1 frequency=mon "
    "realm=atmos variable=vname ensemble=r1i1p1 table=Tab1 version=-";
const std::string kEsgfDirs = "act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/v20120101/vname/";
const std::string kEsgfFields =
    "activity=act product=prod1 institute=INST model=MODEL-1 experiment=exp1 frequency=mon "
    "realm=atmos variable=vname ensemble=r1i1p1 table=Tab1 version=v20120101";
const std::string kFileName = "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc";

std::string cmor_error(const std::string& input, const char* kind) {
  return "error parsing CMOR path: Parsing Error: Error { input: \"" + input + "\", code: " + kind +
         " }";
}
std::string esgf_error(const std::string& input, const char* kind) {
  return "error parsing ESGF path: Parsing Error: Error { input: \"" + input + "\", code: " + kind +
         " }";
}

TEST(Cmip5Cmor, AcceptedPaths) {
  check(Cmip5::from_cmor_path,
        {
            {kCmorDirs + kFileName, kCmorFields + " time=1850-01..2005-12"},
            {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512_g-lat20S20Nlon0W90E-avg.nc",
             kCmorFields + " time=1850-01..2005-12 lat=20S20N lon=0W90E averaging=avg"},
            {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_g-lon10W20E.nc",
             kCmorFields + " time=- lat=- lon=10W20E averaging=-"},
            // Region names are ASCII letters; an averaging "-" without text is not taken.
            {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_1850-1900_g-tropics-zonal-mean.nc",
             kCmorFields + " time=1850..1900 region=tropics averaging=zonal-mean"},
            {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512-avg.nc",
             kCmorFields + " time=1850-01..2005-12 suffix=-avg"},
            // The file name's own components are not compared with the directories.
            {kCmorDirs + "other_Tab2_M2_e2_r2i2p2.nc",
             "activity=act product=prod1 institute=INST model=MODEL-1 experiment=exp1 "
             "frequency=mon realm=atmos variable=vname ensemble=r1i1p1 table=Tab2 version=- "
             "time=-"},
            // Vocabulary words in any case, leading zeros, repeated slashes, any script.
            {"act/prod1/INST/Mödel-日本//exp1/monClim/ATMOS/vname/r01i001p1/" + kFileName,
             "activity=act product=prod1 institute=INST model=Mödel-日本 experiment=exp1 "
             "frequency=monclim realm=atmos variable=vname ensemble=r1i1p1 table=Tab1 version=- "
             "time=1850-01..2005-12"},
            {"act/prod1/INST/MODEL-1/exp1/Mon/ocnBgchem/vname/r1i1p1/" + kFileName,
             "activity=act product=prod1 institute=INST model=MODEL-1 experiment=exp1 "
             "frequency=mon realm=ocnbgchem variable=vname ensemble=r1i1p1 table=Tab1 version=- "
             "time=1850-01..2005-12"},
        });
}

TEST(Cmip5Cmor, RejectedPaths) {
  const std::string file_tail = "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc";
  check(
      Cmip5::from_cmor_path,
      {
          // One level too few: the file name stands where the ensemble is expected.
          {"act/prod1/INST/MODEL-1/exp1/mon/atmos/r1i1p1/" + file_tail,
           cmor_error(file_tail, "Tag")},
          // One level too many shifts a model name into the frequency level.
          {"act/extra/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/" + file_tail,
           cmor_error("exp1/mon/atmos/vname/r1i1p1/" + file_tail, "MapRes")},
          {"act/prod1/INST/MODEL-1/exp1/hourly/atmos/vname/r1i1p1/" + file_tail,
           cmor_error("hourly/atmos/vname/r1i1p1/" + file_tail, "MapRes")},
          {"act/prod1/INST/MODEL-1/exp1/mon/atmosphere/vname/r1i1p1/" + file_tail,
           cmor_error("atmosphere/vname/r1i1p1/" + file_tail, "MapRes")},
          {"act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1/" + file_tail,
           cmor_error("/" + file_tail, "Tag")},
          {"act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/ri1p1/" + file_tail,
           cmor_error("i1p1/" + file_tail, "Digit")},
          {"act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r4294967296i1p1/" + file_tail,
           cmor_error("4294967296i1p1/" + file_tail, "Digit")},
          {"act/prod1/INST/MODEL_1/exp1/mon/atmos/vname/r1i1p1/" + file_tail,
           cmor_error("_1/exp1/mon/atmos/vname/r1i1p1/" + file_tail, "TakeWhile1")},
          {"/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/" + file_tail,
           cmor_error("/act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/" + file_tail,
                      "TakeWhile1")},
          // A combining mark is not alphabetic: the segment ends before it.
          {"act/prod1/INST/Mode\xcc\x81l/exp1/mon/atmos/vname/r1i1p1/" + file_tail,
           cmor_error("\\u{301}l/exp1/mon/atmos/vname/r1i1p1/" + file_tail, "TakeWhile1")},
          // A malformed time range or indicator is given back, and ".nc" fails on its "_".
          {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001.nc", cmor_error("_185001.nc", "Tag")},
          {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_g-123.nc", cmor_error("_g-123.nc", "Tag")},
          // Bands only in S-N and W-E order: "lon" is then read as a region name.
          {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512_g-lon0E90W.nc",
           cmor_error("0E90W.nc", "Tag")},
          {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512", cmor_error("", "Tag")},
          {kCmorDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc.bak",
           cmor_error(".bak", "Eof")},
          // An ESGF path: the version directory is read as the file name.
          {kEsgfDirs + kFileName, cmor_error("/vname/" + kFileName, "Tag")},
      });
}

TEST(Cmip5Esgf, AcceptedPaths) {
  check(Cmip5::from_esgf_path,
        {
            {kEsgfDirs + kFileName, kEsgfFields + " time=1850-01..2005-12"},
            {"act/prod1/INST/MODEL-1/exp1/fx/atmos/fx/r0i0p0/v20120101/vname/"
             "gridspec_atmos_fx_MODEL-1_exp1_r0i0p0.nc",
             "activity=act product=prod1 institute=INST model=MODEL-1 experiment=exp1 "
             "frequency=fx realm=atmos variable=vname ensemble=r0i0p0 table=fx "
             "version=v20120101 time=-"},
            // Not a grid specification without "fx": read as a data file name.
            {kEsgfDirs + "gridspec_atmos_MODEL-1_exp1_r0i0p0.nc", kEsgfFields + " time=-"},
            // The data form takes any segment as the ensemble.
            {kEsgfDirs + "vname_Tab1_MODEL-1_exp1_ens-1_185001-200512_g-lat5S5N.nc",
             kEsgfFields + " time=1850-01..2005-12 lat=5S5N lon=- averaging=-"},
            {kEsgfDirs + "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512-clim.nc",
             kEsgfFields + " time=1850-01..2005-12 suffix=-clim"},
        });
}

TEST(Cmip5Esgf, RejectedPaths) {
  check(Cmip5::from_esgf_path,
        {
            {"act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/vlatest/vname/" + kFileName,
             esgf_error("latest/vname/" + kFileName, "Digit")},
            {"act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/vname/" + kFileName,
             esgf_error("name/" + kFileName, "Digit")},
            // A CMOR path: the file name stands where the version is expected.
            {kCmorDirs + kFileName,
             esgf_error("name_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc", "Digit")},
            // Once the grid-specification form matched, no time range may follow.
            {kEsgfDirs + "gridspec_atmos_fx_MODEL-1_exp1_r0i0p0_185001-200512.nc",
             esgf_error("_185001-200512.nc", "Tag")},
            // Both forms fail: the data form's error is reported, not the realm's MapRes.
            {kEsgfDirs + "gridspec_atmosphere.nc", esgf_error(".nc", "Tag")},
            {kEsgfDirs + "gridspec_atmosphere_fx_MODEL-1_exp1_r0i0p0.nc",
             esgf_error("_r0i0p0.nc", "Tag")},
            {kEsgfDirs + "vname_Tab1_MODEL-1_exp1_.nc", esgf_error(".nc", "TakeWhile1")},
            {kEsgfDirs + kFileName + "4", esgf_error("4", "Eof")},
        });
}

TEST(Cmip5Vocabulary, WordsMatchAfterFullLowerCasing) {
  using namespace cmip5;
  EXPECT_EQ(frequency_from_str("MON"), Frequency::Mon);
  EXPECT_EQ(frequency_from_str("6hr"), Frequency::Hr6);
  EXPECT_EQ(to_string(*frequency_from_str("monClim")), "monclim");
  EXPECT_EQ(modeling_realm_from_str("SeaIce"), ModelingRealm::Seaice);
  EXPECT_EQ(to_string(ModelingRealm::Ocnbgchem), "ocnbgchem");
  // The error value is the lower-cased word.
  EXPECT_EQ(frequency_from_str("HOURLY").error(), "hourly");
  EXPECT_EQ(frequency_from_str("MÖN").error(), "mön");
  EXPECT_EQ(modeling_realm_from_str("\xc4\xb0"
                                    "CE")
                .error(),
            "i\xcc\x87"
            "ce");  // İ -> i + U+0307
  EXPECT_EQ(modeling_realm_from_str("atmosphere").error(), "atmosphere");
  EXPECT_EQ(frequency_from_str("").error(), "");
}

TEST(EnsembleMember, TextFormDropsLeadingZeros) {
  EXPECT_EQ((EnsembleMember{1, 10, 4294967295u}).to_string(), "r1i10p4294967295");
}

}  // namespace
}  // namespace drs
