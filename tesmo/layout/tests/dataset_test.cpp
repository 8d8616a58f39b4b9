/*
 * Turns file paths into metadata records through a Dataset and compares each result with a
 * written-out expectation. The root is taken off the path, the dataset's layout reads what is
 * left, and the time range is checked; the layouts tested on the fixture also take attributes from
 * the netCDF file itself. Tables pair a path with one line of text, which result_text makes from
 * success and failure alike. A second thread holds the identity key rebuilt from a stored document
 * equal to the key of the record just read. The last tests pin error messages and debug text.
 */
#include "tesmo/layout/dataset.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "cmip6_attrs.h"
#include "base/log.h"

namespace tesmo::layout {
namespace {

// No directory holds a version, so the expected text shows "-" in its place. The table Tab1 stands
// only in the file name and has to be taken from there.
constexpr const char* kCmor =
    "act/prod1/INST/MODEL-1/exp1/mon/atmos/vname/r1i1p1/"
    "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc";
// Here the table and the version are directories, and the variable directory comes after the
// version. The identifier is still the same as for kCmor, because the version is no part of it.
constexpr const char* kEsgf =
    "act/prod1/INST/MODEL-1/exp1/mon/atmos/Tab1/r1i1p1/v20120101/vname/"
    "vname_Tab1_MODEL-1_exp1_r1i1p1_185001-200512.nc";
// Two directories look like versions: v1 belongs to RCM-1 and ends up in the model field, while
// v20150101 is the version of the dataset.
constexpr const char* kCordex =
    "act/prod1/DOM-11/INST/DRIVER-1/exp1/r1i1p1/RCM-1/v1/day/vname/v20150101/"
    "vname_DOM-11_DRIVER-1_exp1_r1i1p1_RCM-1_v1_day_20060101-20101231.nc";
// Ends in a slash so that a test can append a file name directly.
constexpr const char* kCmip6Dir = "CMIP6/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab1/vname/gn/v20190101/";
// The directory writes the ensemble as r01i1p1f1 and the file name as r1i1p1f1. The path is
// accepted all the same, and the record carries the form without the leading zero. The times go
// down to minutes: 202001010030 is rendered as 2020-01-01T00:30.
constexpr const char* kCordexCmip6 =
    "CORDEX-CMIP6/DD/AFR-25/CLMcom-KIT/GCM/historical/r01i1p1f1/ICON-CLM-202407-1-1/v1-r1/1hr/tas/"
    "v20240319/tas_AFR-25_GCM_historical_r1i1p1f1_CLMcom-KIT_ICON-CLM-202407-1-1_v1-r1_1hr_"
    "202001010030-202012312330.nc";
// Below MIP-DRS7/CMIP7.
constexpr const char* kCmip7 =
    "CMIP/CCCma/CanESM6-0-MR/dcppA-hindcast/r1i201001bp1f1/glb/mon/tas/tavg-h2m-hxy-u/g121/"
    "v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_dcppA-hindcast_r1i201001bp1f1_"
    "201101-202012.nc";
// Unlike kCmip7, this starts with its own project directory. The member directory s1960-r1i1p1f1
// has a prefix that the record's ensemble leaves out but its identifier keeps.
constexpr const char* kCmip6Plus =
    "CMIP6Plus/CMIP/INST/MODEL-1/exp1/s1960-r1i1p1f1/Amon/tas/gr1/v20240101/"
    "tas_Amon_MODEL-1_exp1_s1960-r1i1p1f1_gr1_196101-197012.nc";

// The default root suits layouts that read the path alone, so those tests need no such directory
// on disk. Tests that open files pass a temporary directory instead.
Dataset dataset(Specification::Kind kind, std::string root = "/r") {
  Dataset d;
  d.name = "ds";
  d.root_dir = std::move(root);
  d.drs_format = Specification(kind);
  return d;
}

// Two directories and one file name give three path parts, the number quoted in the error for an
// empty relative path. They supply project, model and variable; the seven defaults supply the rest
// of the ten fields, so P/M/tas_2000-2001.nc reads as P.p.i.M.e.f.r.c.n.tas.
Dataset custom_dataset(std::string root = "/r") {
  Dataset d = dataset(Specification::Kind::Custom, std::move(root));
  // The specification built from the bare kind is replaced here by one that carries the
  // configuration: directory parts, file name parts, then defaults.
  d.drs_format = Specification(CustomLayout{{"project", "model"},
                                             {"variable", "time"},
                                             {{"product", "p"},
                                              {"institute", "i"},
                                              {"experiment", "e"},
                                              {"time_frequency", "f"},
                                              {"realm", "r"},
                                              {"cmor_table", "c"},
                                              {"ensemble", "n"}}});
  return d;
}

// Joins path, identifier, version and time with single spaces, and writes "-" for an absent
// version. Looking up "time" with at() cannot throw for a record without a range, because the map
// then holds [0000 TO 9999]. Errors get a lead-in so that they cannot be taken for a record.
std::string result_text(const tl::expected<Metadata, MetadataError>& result) {
  if (!result) return "error: " + result.error().message();
  return result->path + " " + result->to_unversioned_identifier() + " " +
         result->version.value_or("-") + " " + result->to_solr_map().at("time");
}

// Comparing the root as plain text would let /data/xy/P/M pass for something below /data/x, so the
// third case fails if whole components are not compared. The second case shows that a doubled
// slash is accepted and that the record's path holds the single-slash form.
TEST(DatasetMetadataFromPath, PrefixIsCheckedByWholeComponents) {
  const Dataset d = custom_dataset("/data/x");
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/data/x/P/M/tas_2000-2001.nc",
       "/data/x/P/M/tas_2000-2001.nc P.p.i.M.e.f.r.c.n.tas - [2000 TO 2001]"},
      {"/data/x//P/M/tas_2000-2001.nc",
       "/data/x/P/M/tas_2000-2001.nc P.p.i.M.e.f.r.c.n.tas - [2000 TO 2001]"},
      {"/data/xy/P/M/tas_2000-2001.nc", "error: Incorrect prefix for dataset: prefix not found"},
      {"/data/P/M/tas_2000-2001.nc", "error: Incorrect prefix for dataset: prefix not found"},
      {"/other/x/P/M/tas.nc", "error: Incorrect prefix for dataset: prefix not found"},
      // The root itself leaves an empty relative path, which the layout refuses.
      {"/data/x", "error: incorrect number of path parts: has 0, expected 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(d.metadata_from_path(c.path)), c.expected) << c.path;
  }
}

// The digits are split by position first and judged afterwards: 200513 becomes 2005-13, and the
// error quotes it in that form. In the last case the ends share only the year, and 2005 is not
// after 2005, so a start of 2005-12-31 with an end of 2005 is accepted.
TEST(DatasetMetadataFromPath, RefusesTimeRangesTheIndexCannotStore) {
  const Dataset d = custom_dataset();
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/r/P/M/tas_2006-200512.nc",
       "error: time range is not a valid date range: [2006 TO 2005-12]"},
      {"/r/P/M/tas_200513-2006.nc",
       "error: time range is not a valid date range: [2005-13 TO 2006]"},
      {"/r/P/M/tas_20050132-2006.nc",
       "error: time range is not a valid date range: [2005-01-32 TO 2006]"},
      {"/r/P/M/tas_20051231-2005.nc",
       "/r/P/M/tas_20051231-2005.nc P.p.i.M.e.f.r.c.n.tas - [2005-12-31 TO 2005]"},
  };
  for (const auto& c : cases) {
    const auto result = d.metadata_from_path(c.path);
    EXPECT_EQ(result_text(result), c.expected) << c.path;
    // error() may be read only when there is no record, so the accepted case has to skip this
    // check.
    if (!result) {
      EXPECT_EQ(result.error().kind(), MetadataError::Kind::InvalidTimeRange);
    }
  }
}

// The CORDEX rows are the least direct. The domain takes the product's place and the product moves
// to the end; driving model, RCM and RCM version are joined into one model, DRIVER-1-RCM-1-v1; and
// "atmos" fills both realm and table, for which the path has no directory.
TEST(DatasetMetadataFromPath, StandardFlavoursWithoutFallback) {
  const struct {
    Specification::Kind kind;
    std::string path;
    std::string expected;
  } cases[] = {
      {Specification::Kind::Cmor, std::string("/r/") + kCmor,
       std::string("/r/") + kCmor +
           " act.prod1.INST.MODEL-1.exp1.mon.atmos.Tab1.r1i1p1.vname - [1850-01 TO 2005-12]"},
      {Specification::Kind::Cmip5, std::string("/r/") + kEsgf,
       std::string("/r/") + kEsgf +
           " act.prod1.INST.MODEL-1.exp1.mon.atmos.Tab1.r1i1p1.vname v20120101 [1850-01 TO "
           "2005-12]"},
      {Specification::Kind::Cordex, std::string("/r/") + kCordex,
       std::string("/r/") + kCordex +
           " act.DOM-11.INST.DRIVER-1-RCM-1-v1.exp1.day.atmos.atmos.r1i1p1.vname.prod1 v20150101 "
           "[2006-01-01 TO 2010-12-31]"},
      {Specification::Kind::CordexCmip6, std::string("/r/") + kCordexCmip6,
       std::string("/r/") + kCordexCmip6 +
           " CORDEX-CMIP6.AFR-25.CLMcom-KIT.GCM-ICON-CLM-202407-1-1-v1-r1.historical.1hr.atmos."
           "atmos.r1i1p1f1.tas.DD v20240319 [2020-01-01T00:30 TO 2020-12-31T23:30]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(dataset(c.kind).metadata_from_path(c.path)), c.expected) << c.path;
  }
  // Each new layout refuses the others' paths with its own error.
  const struct {
    // The CMIP7 row gives that layout a path that is well formed below MIP-DRS7/CMIP7. With /r as
    // the root, neither root nor path supplies those two directories, so it is refused.
    Specification::Kind kind;
    std::string path;
    MetadataError::Kind error;
    const char* prefix;
  } refused[] = {
      {Specification::Kind::Cmip6Plus, std::string("/r/") + kCmip6Dir + "f.nc",
       MetadataError::Kind::Cmip6PlusPath, "invalid cmip6plus path: "},
      {Specification::Kind::Cmip6, std::string("/r/") + kCmip6Plus, MetadataError::Kind::Cmip6Path,
       "invalid cmip6 path: "},
      {Specification::Kind::Cmip7, std::string("/r/") + kCmip7, MetadataError::Kind::Cmip7Path,
       "invalid cmip7 path: "},
      {Specification::Kind::CordexCmip6, std::string("/r/") + kCordex,
       MetadataError::Kind::CordexCmip6Path, "invalid cordex-cmip6 path: "},
      {Specification::Kind::Cordex, std::string("/r/") + kCordexCmip6,
       MetadataError::Kind::CordexPath, "error parsing CORDEX path: "},
  };
  for (const auto& c : refused) {
    const auto m = dataset(c.kind).metadata_from_path(c.path);
    // Has to end the test when a record comes back, since the next lines read error(), which an
    // expected holding a value does not have.
    ASSERT_FALSE(m) << c.path;
    EXPECT_EQ(m.error().kind(), c.error) << c.path;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The text after it is left open.
    EXPECT_EQ(m.error().message().rfind(c.prefix, 0), 0u) << m.error().message();
  }

  // A CMOR path in a dataset declared ESGF (and the reverse) fails with that
  // flavour's own error.
  const auto esgf =
      dataset(Specification::Kind::Cmip5).metadata_from_path(std::string("/r/") + kCmor);
  ASSERT_FALSE(esgf);
  EXPECT_EQ(esgf.error().kind(), MetadataError::Kind::EsgfPath);
  EXPECT_EQ(esgf.error().message().rfind("error parsing ESGF path: ", 0), 0u)
      << esgf.error().message();
  // The two layouts already differ in depth: kCmor has nine directories above the file, and kEsgf
  // has eleven, with the table and the version added.
  const auto cmor =
      dataset(Specification::Kind::Cmor).metadata_from_path(std::string("/r/") + kEsgf);
  ASSERT_FALSE(cmor);
  EXPECT_EQ(cmor.error().kind(), MetadataError::Kind::CmorPath);
  EXPECT_EQ(cmor.error().message().rfind("error parsing CMOR path: ", 0), 0u)
      << cmor.error().message();
  // A file directly below the root gives the layout no directories to read at all.
  const auto cordex = dataset(Specification::Kind::Cordex).metadata_from_path("/r/x.nc");
  ASSERT_FALSE(cordex);
  EXPECT_EQ(cordex.error().message().rfind("error parsing CORDEX path: ", 0), 0u);
}

// The walk's identity (from the record) and the identity of a stored
// document (its ten fields with the parts its path gives, as the
// reconciliation and the catalogue make it) agree for every layout; the
// parts the document does not carry tell datasets apart, and so do values
// whose texts joined with "." read alike.
TEST(DatasetIdentity, StoredDocumentsGiveTheWalksIdentity) {
  Dataset custom = custom_dataset();
  // "grid" is none of the ten fields, so it becomes a further level and closes the identifier, as
  // in P.p.i.M.e.f.r.c.n.tas.gr. "version" fills the version instead and stays out of the
  // identifier.
  custom.drs_format = Specification(CustomLayout{{"project", "grid", "model", "version"},
                                                 {"variable", "time"},
                                                 {{"product", "p"},
                                                  {"institute", "i"},
                                                  {"experiment", "e"},
                                                  {"time_frequency", "f"},
                                                  {"realm", "r"},
                                                  {"cmor_table", "c"},
                                                  {"ensemble", "n"}}});
  // Model and experiment from the directories, and two levels of its own.
  Dataset dotted = custom_dataset();
  // The loop below picks its cases by this name. The other custom dataset keeps the name "ds", so
  // without the change the two could not be told apart.
  dotted.name = "dotted";
  dotted.drs_format = Specification(CustomLayout{{"model", "experiment", "source", "grid", "version"},
                                                 {"variable", "time"},
                                                 {{"project", "obs"},
                                                  {"product", "p"},
                                                  {"institute", "i"},
                                                  {"time_frequency", "f"},
                                                  {"realm", "r"},
                                                  {"cmor_table", "c"},
                                                  {"ensemble", "n"}}});
  // Keep the order of the rows when adding one: the end of the test takes cases[4], the first row
  // with the custom dataset, as a source of well-formed fields.
  const struct {
    Dataset dataset;
    std::string path;
    std::string identifier;
  } cases[] = {
      {dataset(Specification::Kind::Cmor), std::string("/r/") + kCmor,
       "act.prod1.INST.MODEL-1.exp1.mon.atmos.Tab1.r1i1p1.vname"},
      {dataset(Specification::Kind::Cmip5), std::string("/r/") + kEsgf,
       "act.prod1.INST.MODEL-1.exp1.mon.atmos.Tab1.r1i1p1.vname"},
      {dataset(Specification::Kind::Cordex), std::string("/r/") + kCordex,
       "act.DOM-11.INST.DRIVER-1-RCM-1-v1.exp1.day.atmos.atmos.r1i1p1.vname.prod1"},
      {dataset(Specification::Kind::CordexCmip6), std::string("/r/") + kCordexCmip6,
       "CORDEX-CMIP6.AFR-25.CLMcom-KIT.GCM-ICON-CLM-202407-1-1-v1-r1.historical.1hr.atmos.atmos."
       "r1i1p1f1.tas.DD"},
      {custom, "/r/P/gr/M/v2/tas_2000-2009.nc", "P.p.i.M.e.f.r.c.n.tas.gr"},
      {custom, "/r/P/gn/M/v1/tas_2000-2009.nc", "P.p.i.M.e.f.r.c.n.tas.gn"},
      // Two pairs of datasets whose identifiers read alike, and a neighbour.
      {dotted, "/r/ERA5.1/hist/s/g/v2/tas_2000-2009.nc", "obs.p.i.ERA5.1.hist.f.r.c.n.tas.s.g"},
      {dotted, "/r/ERA5/1.hist/s/g/v1/tas_2000-2009.nc", "obs.p.i.ERA5.1.hist.f.r.c.n.tas.s.g"},
      {dotted, "/r/ERA5.1/hist/s.g/x/v1/tas_2000-2009.nc", "obs.p.i.ERA5.1.hist.f.r.c.n.tas.s.g.x"},
      {dotted, "/r/ERA5.1/hist/s/g.x/v1/tas_2000-2009.nc", "obs.p.i.ERA5.1.hist.f.r.c.n.tas.s.g.x"},
      {dotted, "/r/ERA5/hist/s/g/v1/tas_2000-2009.nc", "obs.p.i.ERA5.hist.f.r.c.n.tas.s.g"},
  };
  // Holds the keys of the dotted cases only. The CMOR and ESGF rows read as one and the same
  // identifier, so asking every row for a new key would be wrong.
  std::set<std::string> keys;
  for (const auto& c : cases) {
    const auto m = c.dataset.metadata_from_path(c.path);
    // The text after << is evaluated only when the assertion fails, so error() is not touched
    // while a record is present.
    ASSERT_TRUE(m) << c.path << ": " << m.error().message();
    EXPECT_EQ(m->to_unversioned_identifier(), c.identifier) << c.path;
    // identity_fields() holds the ten fields without the further levels, which is why the path has
    // to be passed in as well: the layout reads the missing parts from it again.
    EXPECT_EQ(c.dataset.stored_identity_key(c.path, m->identity_fields()), m->to_identity_key())
        << c.path;
    if (c.dataset.name == dotted.name) {
      EXPECT_TRUE(keys.insert(m->to_identity_key()).second) << c.path;
    }
  }
  // The five dotted rows have only three different identifier texts, as two pairs read alike, but
  // they need five keys. The count also fails if the name comparison above matched too few rows.
  EXPECT_EQ(keys.size(), 5u);
  // A stored path that the layout refuses has no identity.
  EXPECT_EQ(custom.stored_identity_key("/r/P/gn/tas.nc", cases[4].dataset.metadata_from_path(
                                                            cases[4].path)->identity_fields()),
            std::nullopt);
}

// These read attributes through the cache of the whole process, each test
// with keys (tables and variables) of its own.
class DatasetCmip6Test : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tests share no directory, although
  // they do share the attribute cache.
  testing_support::TempDir dir_;
};

TEST_F(DatasetCmip6Test, ReadsAttributesBelowTheRoot) {
  const std::string file =
      std::string(kCmip6Dir) + "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.nc";
  const std::string cdl =
      dir_.write("f.cdl", "netcdf f {\n:frequency = \"mon\" ;\n:realm = \"atmos\" ;\n}\n");
  // ncgen does not create missing directories, so the tree has to exist before it runs.
  dir_.mkdir(kCmip6Dir);
  testing_support::ProcessOptions options;
  options.args = {"-k", "nc4", "-o", dir_.sub(file), cdl};
  // Needs ncgen installed at this path. The test stops here on failure, because everything after
  // it reads the generated file.
  ASSERT_EQ(testing_support::run_process("/usr/bin/ncgen", options).status, 0);

  const Dataset d = dataset(Specification::Kind::Cmip6, dir_.path());
  const auto read = d.metadata_from_path(dir_.sub(file));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(d.stored_identity_key(dir_.sub(file), read->identity_fields()),
            read->to_identity_key());
  // Reads the same path a second time, when the attributes may come from the cache, and must get
  // the same record. "mon" and "atmos" stand nowhere in the path; they are the two attributes
  // written above.
  EXPECT_EQ(result_text(d.metadata_from_path(dir_.sub(file))),
            dir_.sub(file) +
                " CMIP6.Act1.INST.MODEL-1.exp1.mon.atmos.Tab1.r1i1p1f1.vname.gn v20190101 [1850-01 TO "
                "2014-12]");

  // Only the extension differs from the file that was just read. The error is the layout's own and
  // not ExtractMetadata, so the name is refused before attributes matter.
  const auto missing = d.metadata_from_path(
      dir_.sub(std::string(kCmip6Dir) + "vname_Tab1_MODEL-1_exp1_r1i1p1f1_gn_185001-201412.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), MetadataError::Kind::Cmip6Path);
  EXPECT_EQ(missing.error().message().rfind("invalid cmip6 path: ", 0), 0u);
}

// A CMIP7 root above MIP-DRS7 and one at MIP-DRS7/CMIP7 read the same file
// into the same document; the stored document's identifier, which the
// reconciliation derives from the path, is the walk's under either root. A
// CMIP6Plus file is read as a CMIP6 one, under its own era.
TEST_F(DatasetCmip6Test, Cmip7UnderEitherRootAndCmip6Plus) {
  const std::string cdl =
      dir_.write("f.cdl", "netcdf f {\n:frequency = \"mon\" ;\n:realm = \"atmos\" ;\n}\n");
  const auto make = [&](const std::string& relative) {
    const std::string path = dir_.sub(relative);
    // Cuts the file name off to leave the directories. A relative path without a slash would be
    // made into a directory as a whole, so callers pass at least one directory.
    dir_.mkdir(relative.substr(0, relative.rfind('/')));
    testing_support::ProcessOptions options;
    options.args = {"-k", "nc4", "-o", path, cdl};
    // An ASSERT would not compile here, because it returns without a value and this lambda returns
    // a string. After a failure the test therefore runs on to the read, which then fails too.
    EXPECT_EQ(testing_support::run_process("/usr/bin/ncgen", options).status, 0) << path;
    return path;
  };
  const std::string c7 = make(std::string("c7/MIP-DRS7/CMIP7/") + kCmip7);
  const std::string plus = make(std::string("plus/") + kCmip6Plus);

  // The table's place holds tavg-h2m-hxy-u, and the region glb and the grid label g121 follow the
  // variable. CMIP7 leads as the project although kCmip7 itself does not contain it.
  const std::string cmip7_id =
      "CMIP7.CMIP.CCCma.CanESM6-0-MR.dcppA-hindcast.mon.atmos.tavg-h2m-hxy-u.r1i201001bp1f1.tas."
      "glb.g121";
  // The third root differs from the second only by its trailing slash, which must not change the
  // result.
  for (const std::string root : {"c7", "c7/MIP-DRS7/CMIP7", "c7/MIP-DRS7/CMIP7/"}) {
    const Dataset d = dataset(Specification::Kind::Cmip7, dir_.sub(root));
    const auto read = d.metadata_from_path(c7);
    ASSERT_TRUE(read) << root << ": " << read.error().message();
    EXPECT_EQ(result_text(read), c7 + " " + cmip7_id + " v20250622 [2011-01 TO 2020-12]") << root;
    EXPECT_EQ(d.stored_identity_key(c7, read->identity_fields()), read->to_identity_key()) << root;
  }
  // A root at MIP-DRS7 alone is neither form.
  const auto between =
      dataset(Specification::Kind::Cmip7, dir_.sub("c7/MIP-DRS7")).metadata_from_path(c7);
  ASSERT_FALSE(between);
  EXPECT_EQ(between.error().message().rfind("invalid cmip7 path: ", 0), 0u);

  const Dataset p = dataset(Specification::Kind::Cmip6Plus, dir_.sub("plus"));
  const auto read = p.metadata_from_path(plus);
  ASSERT_TRUE(read) << read.error().message();
  const std::string plus_id =
      "CMIP6Plus.CMIP.INST.MODEL-1.exp1.mon.atmos.Amon.s1960-r1i1p1f1.tas.gr1";
  EXPECT_EQ(result_text(read), plus + " " + plus_id + " v20240101 [1961-01 TO 1970-12]");
  // The ensemble field lacks the s1960 prefix that the identifier shows in the same place. The
  // stored fields alone would therefore lose it, and the key checked next has to recover it from
  // the path.
  EXPECT_EQ(read->ensemble, "r1i1p1f1");
  EXPECT_EQ(p.stored_identity_key(plus, read->identity_fields()), read->to_identity_key());
}

// Uses the log as a probe: at Trace level an attempt to open a file leaves one line, so counting
// lines shows whether the refused path got that far.
TEST_F(DatasetCmip6Test, RefusedTimeRangeOpensNoFile) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The writer refers to the local mutex and vector, so it must be removed before they go out of
  // scope. The line arrives as a view and is copied into a string to outlast the call.
  log::set_writer([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  });
  log::set_max_level(log::Level::Trace);

  // The file does not exist: opening it would fail with the netCDF error.
  const Dataset d = dataset(Specification::Kind::Cmip6, dir_.path());
  // Tab2 and uname appear in no other test here, so attributes cached earlier cannot stand in for
  // the opening that the second path must attempt.
  const std::string dir = "CMIP6/Act1/INST/MODEL-1/exp1/r1i1p1f1/Tab2/uname/gn/v20190101/";
  // The names differ only in the start of the range. 201501 lies after 201412 and is refused at
  // once; 201401 is valid, so that path goes on to the absent file.
  const auto refused =
      d.metadata_from_path(dir_.sub(dir + "uname_Tab2_MODEL-1_exp1_r1i1p1f1_gn_201501-201412.nc"));
  const auto unreadable =
      d.metadata_from_path(dir_.sub(dir + "uname_Tab2_MODEL-1_exp1_r1i1p1f1_gn_201401-201412.nc"));
  // Logging is put back before the checks, so nothing they do can add to the counted lines.
  log::set_max_level(log::Level::Off);
  log::set_writer({});

  EXPECT_EQ(result_text(refused),
            "error: time range is not a valid date range: [2015-01 TO 2014-12]");
  EXPECT_EQ(result_text(unreadable), "error: error extracting necessary metadata from netcdf file");
  EXPECT_EQ(unreadable.error().kind(), MetadataError::Kind::ExtractMetadata);
  EXPECT_EQ(lines.size(), 1u);  // only the second file was opened
}

// The time range error puts a fixed text before the range it is given, whereas the extraction and
// custom layout errors show the given text by itself.
TEST(MetadataError, Messages) {
  const struct {
    MetadataError error;
    const char* message;
  } cases[] = {
      {MetadataError::prefix_mismatch(), "Incorrect prefix for dataset: prefix not found"},
      {MetadataError::non_utf8_path(), "path is not utf-8"},
      {MetadataError::not_cached(), "attributes not cached"},
      {MetadataError::invalid_time_range("[2006 TO 2005]"),
       "time range is not a valid date range: [2006 TO 2005]"},
      {MetadataError::extract_metadata("missing attribute realm", ""), "missing attribute realm"},
      {MetadataError::custom_layout("no file name found, this may be a directory"),
       "no file name found, this may be a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// Custom is left out of the table because its debug text includes its configuration; the dataset's
// text below covers it.
TEST(SpecificationDebug, VariantNames) {
  const std::pair<Specification::Kind, const char*> names[] = {
      {Specification::Kind::Cmor, "Cmor"},
      {Specification::Kind::Cmip5, "Cmip5"},
      {Specification::Kind::Cmip6, "Cmip6"},
      {Specification::Kind::Cmip6Plus, "Cmip6Plus"},
      {Specification::Kind::Cmip7, "Cmip7"},
      {Specification::Kind::Cordex, "Cordex"},
      {Specification::Kind::CordexCmip6, "CordexCmip6"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(Specification(kind).debug(), name);
  // The defaults are printed sorted by key, not in the order custom_dataset lists them. The two
  // part lists keep their order, which decides how a path is read.
  EXPECT_EQ(custom_dataset().debug(),
            "Dataset { name: \"ds\", root_dir: \"/r\", drs_format: Custom(ComponentConfig { "
            "parts_dir: [\"project\", \"model\"], parts_file_name: [\"variable\", \"time\"], "
            "defaults: {\"cmor_table\": \"c\", \"ensemble\": \"n\", \"experiment\": \"e\", "
            "\"institute\": \"i\", \"product\": \"p\", \"realm\": \"r\", \"time_frequency\": "
            "\"f\"} }) }");
}

}  // namespace
}  // namespace tesmo::layout
