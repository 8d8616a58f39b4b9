// `datasets` of the built binary: the configured names in the order of the
// configuration, the JSON form, and a configuration read and refused as
// `ingest` reads and refuses it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "output.h"
#include "process.h"
#include "site.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::split_lines;

// Sub-tables and inline tables that look like datasets to a grep, quoted
// names with dots and spaces, a relative root and a root to normalise.
constexpr const char* kDatasets = R"(# [commented]
[zeta]
root_dir = "/data/zeta/./cmip6/"
drs_format = "cmip6"

[obs]
root_dir = "obs-tree"
drs_format = "custom"
parts_dir = ["project", "model", "experiment", "variable"]
parts_file_name = ["variable", "ensemble", "time"]

[obs.defaults]
product = "reanalysis"
institute = "ECMWF"
time_frequency = "mon"
realm = "atmos"
cmor_table = "Amon"

["ERA5.1"]
root_dir = "/data/era5.1"
drs_format = "cordex"

["old cmip5"]
root_dir = "/data/cmip5/../cmip5-old"
drs_format = "cmip5"
)";

class Datasets : public ::testing::Test {
 protected:
  // No Solr is contacted: the port is never used.
  Datasets() : site_(9) {
    site_.write_datasets(kDatasets);
    site_.dir("obs-tree");
  }

  ProcessResult run(std::vector<std::string> command) const {
    ProcessOptions options;
    options.cwd = site_.data();
    return site_.run(std::move(command), options);
  }

  testing_support::Site site_;
};

TEST_F(Datasets, NamesInConfigurationOrder) {
  const ProcessResult r = run({"datasets"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zeta\nobs\nERA5.1\nold cmip5\n");
  EXPECT_EQ(r.err, "");

  const ProcessResult json = run({"datasets", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  std::vector<nlohmann::json> lines;
  for (const std::string& line : split_lines(json.out)) lines.push_back(nlohmann::json::parse(line));
  const std::vector<nlohmann::json> expected = {
      {{"name", "zeta"}, {"root_dir", "/data/zeta/cmip6"}, {"drs_format", "cmip6"}},
      {{"name", "obs"}, {"root_dir", site_.data("obs-tree")}, {"drs_format", "custom"}},
      {{"name", "ERA5.1"}, {"root_dir", "/data/era5.1"}, {"drs_format", "cordex"}},
      {{"name", "old cmip5"}, {"root_dir", "/data/cmip5-old"}, {"drs_format", "cmip5"}},
  };
  EXPECT_EQ(lines, expected) << json.out;
}

// A name that no line could hold is shown escaped, so that every dataset is
// one line (a job array's indices stay right); --json gives it as it is.
TEST_F(Datasets, EveryNameIsOneLine) {
  site_.write_datasets("[\"two\\nlines\"]\nroot_dir = \"/a\"\ndrs_format = \"cmor\"\n"
                       "[after]\nroot_dir = \"/b\"\ndrs_format = \"cmor\"\n");
  const ProcessResult r = run({"datasets"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "two\\nlines\nafter\n");
  const ProcessResult json = run({"datasets", "--json"});
  ASSERT_EQ(split_lines(json.out).size(), 2u) << json.out;
  EXPECT_EQ(nlohmann::json::parse(split_lines(json.out)[0]).at("name"), "two\nlines");
}

// Warnings go to standard error, so that standard output holds the names
// alone; a configuration that ingest refuses is refused alike, with nothing
// on standard output.
TEST_F(Datasets, ReadsAndFailsAsIngestDoes) {
  site_.write_datasets(std::string(kDatasets) + "[zeta2]\nroot_dir = \"/z\"\ndrs_format = \"cmor\"\n"
                                                "colour = \"red\"\n");
  const ProcessResult warned = run({"datasets"});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(warned.out, "zeta\nobs\nERA5.1\nold cmip5\nzeta2\n");
  EXPECT_THAT(warned.err, ::testing::HasSubstr("unknown key colour in dataset zeta2"));

  const std::vector<std::string> broken = {
      // A custom layout without its file-name parts.
      "[obs]\nroot_dir = \"/obs\"\ndrs_format = \"custom\"\nparts_dir = [\"project\"]\n",
      "[d]\nroot_dir = \"/d\"\ndrs_format = \"cmip8\"\n",
      "[d\n",
  };
  for (const std::string& toml : broken) {
    site_.write_datasets(toml);
    const ProcessResult listed = run({"datasets"});
    const ProcessResult ingested = run({"ingest"});
    EXPECT_EQ(listed.status, 1) << toml;
    EXPECT_EQ(listed.out, "") << toml;
    EXPECT_FALSE(listed.err.empty()) << toml;
    EXPECT_EQ(listed.err, ingested.err) << toml;
    EXPECT_EQ(ingested.status, 1) << toml;
  }

  site_.write_datasets(kDatasets);
  site_.write_config("orbalis.conf", "[orbalis]\nsolr.core = files\n");
  const ProcessResult no_host = run({"datasets", "--json"});
  EXPECT_EQ(no_host.status, 1);
  EXPECT_EQ(no_host.out, "");
  EXPECT_THAT(no_host.err, ::testing::StartsWith("Error: tesmo config missing required solr.host\n"));
}

}  // namespace
