// End-to-end tests of `ingest --report-json`: the machine-readable report of
// a run, written whole once the run ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "files.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::entry_names;
using testing_support::read_file;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;

std::string cmor(std::string_view model, std::string_view years = "1850-1899") {
  return fmt::format("act/prod/INST/{0}/exp/mon/atmos/tas/r1i1p1/tas_Amon_{0}_exp_r1i1p1_{1}.nc",
                     model, years);
}

constexpr const char* kCmip6Dir = "CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/tos/gn/v20190101/";


// Three datasets: "d" (CMOR) with one file to send and one file or entry
// for every reason of a skip but one, "gone" whose root does not exist, and
// "c6" (CMIP6) with one real netCDF file and one that netCDF cannot read.
class Site : public testing_support::Site {
 public:
  explicit Site(uint16_t port) : testing_support::Site(port) {
    write_datasets(fmt::format(
        "[d]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n"
        "[gone]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n"
        "[c6]\nroot_dir = \"{}\"\ndrs_format = \"cmip6\"\n",
        data("d"), data("gone"), data("c6")));
    file("d/" + cmor("M"));
    file("d/README");                                  // invalid_drs_path
    file("d/" + cmor("M", "185013-189912"));           // invalid_time_range
    file("d/act/tas\xff.nc");                          // non_utf8_path
    ok_ = ::symlink(data("d/nowhere").c_str(), data("d/act/dangling").c_str()) == 0 &&  // broken_file
          ::symlink(data("d/act").c_str(), data("d/act/prod/back").c_str()) == 0;     // file_system_loop
    ok_ = ok_ && netcdf(std::string("c6/") + kCmip6Dir +
                        "tos_Omon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc")
                     .status == 0;
    // Not netCDF at all: netcdf_attributes.
    file(std::string("c6/") + kCmip6Dir + "tos_Omon_MODEL_historical_r1i1p1f1_gn_201501-210012.nc");
  }
  bool ok() const { return ok_; }
  std::string report_path() const { return data("../out/report.json"); }

 private:
  bool ok_ = false;
};

TEST(ReportJson, FailedAndIngestedDatasetsWithEverySkipReason) {
  SolrServer solr;
  Site site(solr.port());
  ASSERT_TRUE(site.ok());
  site.dir("../out");
  const ProcessResult run = site.ingest({"--report-json", site.report_path()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "Error: 1 of 3 datasets failed\n");

  const std::string text = read_file(site.report_path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto report = nlohmann::json::parse(text);
  // The keys in the documented order.
  EXPECT_THAT(text, StartsWith("{\"datasets\":[{\"name\":\"d\",\"status\":\"ok\",\"sent\":1,"
                               "\"skipped\":5,\"skipped_by_reason\":{\"broken_file\":1,"
                               "\"file_system_loop\":1,\"non_utf8_path\":1,\"invalid_drs_path\":1,"
                               "\"invalid_time_range\":1,\"netcdf_attributes\":0},\"duration_ns\":"));
  ASSERT_EQ(report["datasets"].size(), 3u) << text;
  EXPECT_EQ(report["failed"], 1);
  EXPECT_GT(report["duration_ns"].get<int64_t>(), 0);

  const auto& gone = report["datasets"][1];
  const std::string walk = "IO error for operation on " + site.data("gone") +
                           ": No such file or directory (os error 2)";
  EXPECT_EQ(gone, nlohmann::json::parse(fmt::format(
                      R"({{"name":"gone","status":"failed","error":{},"causes":[{}],"sent":0,)"
                      R"("removed":{{"files":{{"pruned":0}},"latest":{{"pruned":0,"superseded":0}}}},)"
                      R"("restored":{{"latest":0}}}})",
                      nlohmann::json("error while walking the directory structure: " + walk).dump(),
                      nlohmann::json(walk).dump())));

  const auto& c6 = report["datasets"][2];
  EXPECT_EQ(c6["name"], "c6");
  EXPECT_EQ(c6["status"], "ok");
  EXPECT_EQ(c6["sent"], 1);
  EXPECT_EQ(c6["skipped"], 1);
  EXPECT_EQ(c6["skipped_by_reason"]["netcdf_attributes"], 1);

  // The counts by reason sum to the skips, and agree with the text report.
  for (const auto& dataset : {report["datasets"][0], c6}) {
    int sum = 0;
    for (const auto& [reason, count] : dataset["skipped_by_reason"].items()) sum += count.get<int>();
    EXPECT_EQ(sum, dataset["skipped"]) << dataset;
    EXPECT_EQ(dataset["skipped_by_reason"].size(), 6u);
    EXPECT_GT(dataset["duration_ns"].get<int64_t>(), 0);
    EXPECT_THAT(run.out, HasSubstr(fmt::format("[{}]\nsent    {}\nskipped {}\n",
                                               dataset["name"].get<std::string>(),
                                               dataset["sent"].get<int>(),
                                               dataset["skipped"].get<int>())));
  }
  // Written by a rename: no temporary file is left beside it.
  EXPECT_EQ(entry_names(site.data("../out")), std::vector<std::string>{"report.json"});
}

TEST(ReportJson, NotWrittenForErrorsBeforeTheRun) {
  SolrServer solr;
  Site site(solr.port());
  site.dir("../out");

  // A configuration error: no report, no temporary file.
  const ProcessResult unknown = site.ingest({"--dataset", "x", "--report-json", site.report_path()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(entry_names(site.data("../out")), std::vector<std::string>{});

  // A report that cannot be written is an error before anything is sent.
  const std::string nowhere = site.data("../missing/report.json");
  const ProcessResult unwritable = site.ingest({"--report-json", nowhere});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "Error: cannot write " + nowhere + ": No such file or directory (os error 2)\n");
  EXPECT_EQ(unwritable.out, "");
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);

  // So is a directory in the report's place, which would fail only at the
  // final rename.
  const std::string directory = site.dir("../out/taken");
  const ProcessResult taken = site.ingest({"--report-json", directory});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "Error: cannot write " + directory + ": Is a directory (os error 21)\n");
  EXPECT_EQ(taken.out, "");
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);
  EXPECT_EQ(entry_names(site.data("../out")), std::vector<std::string>{"taken"});
  std::filesystem::remove(directory);

  // A run replaces the report of the run before.
  ASSERT_EQ(::symlink("nothing", site.report_path().c_str()), 0);
  const ProcessResult run = site.ingest({"--dataset", "d", "--report-json", site.report_path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto report = nlohmann::json::parse(read_file(site.report_path()));
  EXPECT_EQ(report["failed"], 0);
  ASSERT_EQ(report["datasets"].size(), 1u);
  EXPECT_EQ(report["datasets"][0]["name"], "d");
  struct stat info {};
  ASSERT_EQ(::lstat(site.report_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
