// End-to-end tests of `tesmo-ingest catalog`: the catalogue of a tree holds
// exactly the files that `ingest` sends for it, read back as a consumer reads
// it (Python's csv and gzip modules), and it is written whole or not at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmip6_cases.h"
#include "layout_cases.h"
#include "output.h"
#include "process.h"
#include "files.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing_support::entry_names;
using testing_support::log_events;
using testing_support::report_text;
using testing_support::read_file;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;
using testing_support::split_lines;

using Json = nlohmann::json;

const std::vector<std::string> kColumns = {
    "path",  "dataset",        "project", "product",    "institute", "model",
    "experiment", "time_frequency", "realm", "cmor_table", "ensemble",  "variable",
    "version", "time_start",   "time_end", "latest",    "member_id", "grid_label",
    "group_id", "region"};

bool has_python() { return ::access("/usr/bin/python3", X_OK) == 0; }

// What a consumer sees: the descriptor, then the table it names, found beside
// it, read with gzip and csv as intake-esm's pandas would be given it.
// {"descriptor": {...}, "header": [...], "rows": [[...], ...]}
Json consume(const std::string& descriptor) {
  const std::string script = R"(
import csv, gzip, json, os, sys
with open(sys.argv[1], encoding="utf-8") as f:
    descriptor = json.load(f)
table = os.path.join(os.path.dirname(sys.argv[1]), descriptor["catalog_file"])
with gzip.open(table, "rt", encoding="utf-8", newline="") as f:
    rows = list(csv.reader(f, strict=True))
json.dump({"descriptor": descriptor, "header": rows[0], "rows": rows[1:]}, sys.stdout)
)";
  ProcessOptions options;
  options.args = {"-c", script, descriptor};
  const ProcessResult read = testing_support::run_process("/usr/bin/python3", options);
  EXPECT_EQ(read.status, 0) << read.err;
  if (read.status != 0) return Json::object({{"header", Json::array()}, {"rows", Json::array()}});
  return Json::parse(read.out);
}

// Rows as maps from column to text.
std::vector<std::map<std::string, std::string>> rows_of(const Json& consumed) {
  std::vector<std::map<std::string, std::string>> rows;
  for (const Json& row : consumed["rows"]) {
    std::map<std::string, std::string> r;
    for (std::size_t i = 0; i < row.size() && i < kColumns.size(); ++i) r[kColumns[i]] = row[i];
    EXPECT_EQ(row.size(), kColumns.size()) << row.dump();
    rows.push_back(std::move(r));
  }
  return rows;
}

// A site whose trees are copies of the repository's sample tree (examples/),
// with the CMIP6 netCDF files made from their CDL texts, and the sample
// configuration pointed at them.
class SampleSite : public testing_support::Site {
 public:
  using testing_support::Site::Site;

  void copy_sample() const {
    const std::string parent = data().substr(0, data().rfind('/'));
    ProcessOptions cp;
    cp.args = {"-R", testing_support::source_dir() + "/examples/data", parent};
    ASSERT_EQ(testing_support::run_process("/bin/cp", cp).status, 0);
    ProcessOptions make;
    make.args = {data("make-netcdf-files.sh")};
    const ProcessResult made = testing_support::run_process("/bin/bash", make);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // The sample configuration with its roots pointed at the copy, as the
  // demo points them at the sample tree (the placeholder /data/{name} is
  // examples/data/{name}), plus `extra`.
  void sample_datasets(const std::string& extra = "") const {
    std::string toml = read_file(testing_support::source_dir() + "/examples/drs_config.toml");
    for (const std::string from : {"root_dir = \"/data/", "root_dir = \"examples/data/"}) {
      for (std::size_t at = toml.find(from); at != std::string::npos; at = toml.find(from, at)) {
        toml.replace(at, from.size(), "root_dir = \"" + data() + "/");
      }
    }
    write_datasets(toml + extra);
  }

  ProcessResult catalog(std::vector<std::string> extra, bool unprivileged = false,
                        ProcessOptions options = {}) const {
    std::vector<std::string> command = {"catalog"};
    command.insert(command.end(), extra.begin(), extra.end());
    return run(std::move(command), std::move(options), unprivileged);
  }
};

// A custom dataset in which the walk meets a lower version of an identifier
// before a higher one: the directory "b" holds v1 and sorts before "a" with
// v2 in the walk's descending order. That level carries nothing: the file
// name's ensemble wins over it, so both directories hold one dataset.
constexpr std::string_view kOvertakenDataset = R"(
[overtaken]
root_dir = "{root}"
drs_format = "custom"
parts_dir = ["project", "ensemble", "model", "experiment", "version", "variable"]
parts_file_name = ["variable", "ensemble", "time"]

[overtaken.defaults]
product = "p"
institute = "i"
time_frequency = "mon"
realm = "atmos"
cmor_table = "Amon"
)";

TEST(Catalog, SampleTreeRowByRowAsIngestSendsIt) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SolrServer solr;
  SampleSite site(solr.port());
  site.copy_sample();
  site.file("cmor/README");  // refused by the grammar: a warning and a skip
  site.file("overtaken/obs/b/M/e/v1/tas/tas_r1_2000-2009.nc");
  site.file("overtaken/obs/b/M/e/v1/tas/tas_r1_2010-2019.nc");
  site.file("overtaken/obs/a/M/e/v2/tas/tas_r1_2000-2019.nc");
  site.sample_datasets(fmt::format(fmt::runtime(kOvertakenDataset),
                                   fmt::arg("root", site.data("overtaken"))));

  const ProcessResult ingest = site.ingest();
  ASSERT_EQ(ingest.status, 0) << ingest.err << ingest.out;
  const std::string prefix = site.data("../sample");
  const ProcessResult catalog = site.catalog({"--output", prefix});
  ASSERT_EQ(catalog.status, 0) << catalog.err << catalog.out;
  EXPECT_EQ(catalog.err, "");

  // The same report, but for the lines of what the ends of ingest's
  // datasets removed from the index, which a catalogue has none of, and the
  // same log lines (the datasets are walked at once, so lines of different
  // datasets may come in either order).
  std::string ingested = report_text(ingest.out);
  for (const std::string removal : {"\nremoved 2 superseded documents from collection latest\n",
                                    "\ntotal removed 2 superseded documents from collection latest\n"}) {
    const std::size_t at = ingested.find(removal);
    ASSERT_NE(at, std::string::npos) << ingested;
    ingested.erase(at + 1, removal.size() - 1);
  }
  EXPECT_EQ(report_text(catalog.out), ingested);
  EXPECT_THAT(report_text(catalog.out), HasSubstr("[cmor]\nsent    2\nskipped 1\n"));
  auto sorted_events = [](const std::string& out) {
    std::vector<std::string> lines = log_events(out);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted_events(catalog.out), sorted_events(ingest.out));
  EXPECT_THAT(log_events(catalog.out),
              UnorderedElementsAre(HasSubstr("README not a valid drs file"),
                                   HasSubstr("has a higher version than")));

  // The documents the files core received, dataset by dataset in the order
  // they were sent, and the files the latest core received.
  std::map<std::string, std::vector<Json>> sent;
  std::set<std::string> latest;
  for (const auto& request : solr.request_log()) {
    if (request.handler != "update/json/docs") continue;
    for (const Json& doc : Json::parse(request.body)) {
      if (request.core == "files") sent[doc["dataset"]].push_back(doc);
      if (request.core == "latest") latest.insert(doc["file"].get<std::string>());
    }
  }
  std::vector<Json> expected;
  for (const char* name : {"cmor", "cmip5", "cmip6", "cordex", "cmip7", "cordex-cmip6",
                           "cmip6plus", "custom", "overtaken"}) {
    ASSERT_FALSE(sent[name].empty()) << name;
    expected.insert(expected.end(), sent[name].begin(), sent[name].end());
  }

  const Json consumed = consume(prefix + ".json");
  EXPECT_EQ(consumed["header"], Json(kColumns));
  const auto rows = rows_of(consumed);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const Json& doc = expected[i];
    SCOPED_TRACE(doc.dump());
    EXPECT_EQ(row.at("path"), doc["file"]);
    for (const char* field : {"dataset", "project", "product", "institute", "model", "experiment",
                              "time_frequency", "realm", "cmor_table", "ensemble", "variable"}) {
      EXPECT_EQ(row.at(field), doc[field]) << field;
    }
    EXPECT_EQ(row.at("version"), doc.value("version", ""));
    const std::string time = row.at("time_start").empty()
                                 ? "[0000 TO 9999]"
                                 : "[" + row.at("time_start") + " TO " + row.at("time_end") + "]";
    EXPECT_EQ(time, doc["time"]);
    // The latest core may hold rows that were latest only until a higher
    // version turned up; the catalogue decides after the walk.
    const bool overtaken = row.at("dataset") == "overtaken" && row.at("version") == "v1";
    EXPECT_EQ(row.at("latest"), latest.count(row.at("path")) && !overtaken ? "true" : "false");
  }
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& r) { return r.at("latest") == "false"; }),
            3);  // cmip5's older version and the two overtaken rows

  const Json& descriptor = consumed["descriptor"];
  EXPECT_EQ(descriptor["id"], "sample");
  EXPECT_EQ(descriptor["catalog_file"], "sample.csv.gz");
  EXPECT_EQ(descriptor["description"],
            "Files of the datasets cmor, cmip5, cmip6, cordex, cmip7, cordex-cmip6, cmip6plus, "
            "custom, overtaken, catalogued by tesmo-ingest");
  EXPECT_EQ(descriptor["aggregation_control"]["groupby_attrs"], Json({"group_id"}));
  EXPECT_THAT(entry_names(site.data("..")), ElementsAre("config", "data", "sample.csv.gz", "sample.json"));

  // The serial walk writes the same catalogue and the same report.
  const std::string serial_prefix = site.dir("serial") + "/sample";
  const ProcessResult serial = site.catalog({"--output", serial_prefix, "--walk-threads", "1"});
  ASSERT_EQ(serial.status, 0) << serial.err << serial.out;
  EXPECT_EQ(report_text(serial.out), report_text(catalog.out));
  const Json serial_consumed = consume(serial_prefix + ".json");
  EXPECT_EQ(serial_consumed["header"], consumed["header"]);
  EXPECT_EQ(serial_consumed["rows"], consumed["rows"]);
  EXPECT_EQ(serial_consumed["descriptor"], descriptor);
}

TEST(Catalog, PathsWithCommasQuotesAndNonAsciiTextReadBackExactly) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  const std::vector<std::string> files = {
      "d/a,b/M/e/tas/tas_r1_2000-2009.nc",
      "d/say \"hi\"/M/e/tas/tas_r1_2000-2009.nc",
      "d/Gr\xc3\xb6\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac/M/e/tas/tas_r1_2000-2009.nc",
      "d/line\nbreak/M/e/tas/tas_r1_2000-2009.nc",
      "d/\"\"/M/e/tas/tas_r1_2000-2009.nc",
  };
  for (const std::string& f : files) site.file(f);
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") +
                      "\"\ndrs_format = \"custom\"\n"
                      "parts_dir = [\"project\", \"model\", \"experiment\", \"variable\"]\n"
                      "parts_file_name = [\"variable\", \"ensemble\", \"time\"]\n"
                      "defaults = { product = \"p\", institute = \"i\", time_frequency = \"mon\", "
                      "realm = \"atmos\", cmor_table = \"Amon\" }\n");
  const ProcessResult run = site.catalog({"--output", site.data("../quoted")});
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  const auto rows = rows_of(consume(site.data("../quoted.json")));
  std::vector<std::string> paths;
  std::vector<std::string> projects;
  for (const auto& row : rows) {
    paths.push_back(row.at("path"));
    projects.push_back(row.at("project"));
    EXPECT_EQ(row.at("latest"), "true");
    EXPECT_EQ(row.at("time_start"), "2000");
    EXPECT_EQ(row.at("time_end"), "2009");
  }
  std::vector<std::string> expected;
  for (const std::string& f : files) expected.push_back(site.data(f));
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  std::sort(projects.begin(), projects.end());
  EXPECT_THAT(projects, ElementsAre("\"\"", "Gr\xc3\xb6\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac",
                                    "a,b", "line\nbreak", "say \"hi\""));
}

// With a data directory only the files below it are catalogued, in its
// enclosing dataset; each version is a group of its own.
TEST(Catalog, DataDirSelectsItsDatasetAndEachVersionIsAGroup) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  site.copy_sample();
  site.sample_datasets();
  const std::string dir = site.data("cmip5/cmip5/output1/NCC/NorESM1-M/historical/mon");
  const ProcessResult run = site.catalog({"--data-dir", dir, "--output", site.data("../mon")});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(report_text(run.out), "[cmip5]\nsent    2\nskipped 0\ntook    *\n\ntotal time took *\n");

  const Json consumed = consume(site.data("../mon.json"));
  const auto rows = rows_of(consumed);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("path").rfind(dir + "/", 0), 0u) << row.at("path");
    EXPECT_EQ(row.at("dataset"), "cmip5");
  }
  EXPECT_EQ(rows[0].at("version"), "v20120412");
  EXPECT_EQ(rows[0].at("latest"), "true");
  EXPECT_EQ(rows[1].at("version"), "v20110901");
  EXPECT_EQ(rows[1].at("latest"), "false");
  EXPECT_EQ(rows[0].at("group_id"),
            "cmip5.cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1.v20120412");
  EXPECT_EQ(rows[1].at("group_id"),
            "cmip5.cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1.v20110901");
  EXPECT_EQ(consumed["descriptor"]["description"],
            "Files of the dataset cmip5, catalogued by tesmo-ingest");
}

// --dataset catalogues only the named datasets, in configuration order, and
// --report-json reports the run as it does for ingest, with the rows as sent.
TEST(Catalog, DatasetsByNameAndTheJsonReport) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  site.copy_sample();
  site.sample_datasets();
  const ProcessResult run =
      site.catalog({"--dataset", "cordex", "--dataset", "cmor", "--output", site.data("../two"),
                    "--report-json", site.data("../report.json")});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(report_text(run.out), "[cmor]\nsent    2\nskipped 0\ntook    *\n\n"
                             "[cordex]\nsent    2\nskipped 0\ntook    *\n\ntotal time took *\n");
  std::vector<std::string> datasets;
  for (const auto& row : rows_of(consume(site.data("../two.json")))) datasets.push_back(row.at("dataset"));
  EXPECT_THAT(datasets, ElementsAre("cmor", "cmor", "cordex", "cordex"));
  const Json json = Json::parse(read_file(site.data("../report.json")));
  ASSERT_EQ(json["datasets"].size(), 2u) << json.dump();
  EXPECT_EQ(json["datasets"][0]["name"], "cmor");
  EXPECT_EQ(json["datasets"][0]["sent"], 2);
  EXPECT_EQ(json["failed"], 0);

  const ProcessResult unknown = site.catalog({"--dataset", "nope", "--output", site.data("../x")});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("unknown dataset nope; configured datasets: cmor, "));
  const ProcessResult both = site.catalog(
      {"--dataset", "cmor", "--data-dir", site.data("cmor"), "--output", site.data("../x")});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(entry_names(site.data("..")),
              ElementsAre("config", "data", "report.json", "two.csv.gz", "two.json"));
}

// The groups that intake-esm makes of a catalogue, as pandas' groupby
// makes them: the rows grouped by the descriptor's groupby_attrs, leaving
// out every row with an empty cell among them. Each group: its rows' paths.
std::map<std::string, std::vector<std::string>> intake_groups(const Json& consumed) {
  std::vector<std::size_t> keys;
  for (const Json& attr : consumed["descriptor"]["aggregation_control"]["groupby_attrs"]) {
    keys.push_back(static_cast<std::size_t>(
        std::find(kColumns.begin(), kColumns.end(), attr.get<std::string>()) - kColumns.begin()));
  }
  std::map<std::string, std::vector<std::string>> groups;
  for (const Json& row : consumed["rows"]) {
    std::string key;
    bool empty = false;
    for (std::size_t k : keys) {
      const std::string cell = row.at(k);
      empty = empty || cell.empty();
      key += (key.empty() ? "" : ".") + cell;
    }
    if (!empty) groups[key].push_back(row[0]);
  }
  return groups;
}

// Every file lies in exactly one group, and two files share a group only
// when they share every directory facet but the variable (which the
// descriptor aggregates) and the version: across every layout (the sample
// tree of each, unversioned custom files), the CMIP6 datasets that differ
// only in their start year or grid, and the CMIP7, CORDEX-CMIP6 and
// CMIP6Plus datasets that differ in one facet. `latest` is true exactly for
// the newest version of each distinct dataset.
TEST(Catalog, EveryFileInOneGroupOfItsOwnDatasetVersion) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  site.copy_sample();
  site.sample_datasets(fmt::format("[cases]\nroot_dir = \"{}\"\ndrs_format = \"cmip6\"\n",
                                   site.data("cases")) +
                       testing_support::layout_datasets_toml(site.data()));
  std::set<std::string> newest;
  for (const auto& c : testing_support::cmip6_identity_cases()) {
    for (const std::string& f : c.files) {
      ASSERT_EQ(site.netcdf("cases/" + f, testing_support::kAmonCdl).status, 0) << f;
    }
    for (const std::string& f : c.latest) newest.insert(site.data("cases/" + f));
  }
  std::size_t layout_files = 0;
  for (const auto& c : testing_support::layout_identity_cases()) {
    for (const std::string& f : c.files) {
      if (c.netcdf) {
        ASSERT_EQ(site.netcdf(f, testing_support::kAmonCdl).status, 0) << f;
      } else {
        site.file(f);
      }
    }
    layout_files += c.files.size();
    for (const std::string& f : c.latest) newest.insert(site.data(f));
  }
  const ProcessResult run = site.catalog({"--output", site.data("../all")});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const Json consumed = consume(site.data("../all.json"));
  const auto rows = rows_of(consumed);

  // What tells a dataset version apart: every column but the path, the
  // variable, the time, latest and the group itself.
  std::map<std::string, std::map<std::string, std::string>> by_path;
  for (const auto& row : rows) by_path[row.at("path")] = row;
  const auto facets = [&](const std::string& path) {
    std::map<std::string, std::string> row = by_path.at(path);
    for (const char* column : {"path", "variable", "time_start", "time_end", "latest", "group_id"}) {
      row.erase(column);
    }
    return row;
  };
  const auto groups = intake_groups(consumed);
  std::size_t grouped = 0;
  std::set<std::map<std::string, std::string>> seen;
  for (const auto& [key, paths] : groups) {
    grouped += paths.size();
    for (const std::string& path : paths) EXPECT_EQ(facets(path), facets(paths[0])) << key;
    EXPECT_TRUE(seen.insert(facets(paths[0])).second) << "two groups hold one dataset: " << key;
  }
  EXPECT_EQ(grouped, rows.size());
  // Each of the nine CMIP6 files is a dataset version of its own, and so is
  // each file of the other cases.
  const auto groups_of = [&](const std::vector<std::string>& datasets) {
    return std::count_if(groups.begin(), groups.end(), [&](const auto& group) {
      return std::any_of(datasets.begin(), datasets.end(), [&](const std::string& d) {
        return group.first.rfind(d + ".", 0) == 0;
      });
    });
  };
  EXPECT_EQ(groups_of({"cases"}), 9);
  EXPECT_EQ(groups_of({"c7", "c7era", "cx", "c6p"}), static_cast<long>(layout_files));

  for (const auto& row : rows) {
    const std::string& dataset = row.at("dataset");
    const std::string path = row.at("path");
    if (dataset == "cases" || dataset == "c7" || dataset == "c7era" || dataset == "cx" ||
        dataset == "c6p") {
      EXPECT_EQ(row.at("latest"), newest.count(path) ? "true" : "false") << path;
    }
    const auto in_path = [&](const std::string& text) {
      return path.find(text) != std::string::npos;
    };
    if (dataset == "cases" || dataset == "c6p") {
      EXPECT_EQ(row.at("grid_label"), in_path("/gr/") ? "gr" : "gn") << path;
      EXPECT_TRUE(in_path("/" + row.at("member_id") + "/")) << path;
      EXPECT_EQ(row.at("region"), "") << path;
    } else if (dataset == "c7" || dataset == "c7era") {
      // .../{variant}/{region}/mon/{variable}/{branding}/{grid}/{version}/
      EXPECT_TRUE(in_path("/" + row.at("member_id") + "/" + row.at("region") + "/mon/")) << path;
      EXPECT_TRUE(in_path("/" + row.at("grid_label") + "/v")) << path;
      EXPECT_EQ(row.at("member_id"), row.at("ensemble")) << path;
    } else if (dataset == "cx") {
      EXPECT_EQ(row.at("member_id"), "r1i1p1f1") << path;
      EXPECT_EQ(row.at("grid_label"), "") << path;
      EXPECT_EQ(row.at("region"), "") << path;
    }
  }

  // pandas, which intake-esm uses, makes the same groups where it is installed.
  ProcessOptions pandas;
  pandas.args = {"-c", R"(
import json, sys
try:
    import pandas
except ImportError:
    print("no pandas"); sys.exit(0)
d = json.load(open(sys.argv[1]))
df = pandas.read_csv(sys.argv[2], keep_default_na=False, na_values=[""])
groups = df.groupby(d["aggregation_control"]["groupby_attrs"]).groups
print(sum(len(v) for v in groups.values()), len(df), len(groups))
)",
                 site.data("../all.json"), site.data("../all.csv.gz")};
  const ProcessResult read = testing_support::run_process("/usr/bin/python3", pandas);
  ASSERT_EQ(read.status, 0) << read.err;
  if (read.out != "no pandas\n") {
    EXPECT_EQ(read.out, fmt::format("{} {} {}\n", rows.size(), rows.size(), groups.size()));
  }
}

// Datasets whose identifiers read alike once their values are joined with
// "." (model "ERA5.1" with experiment "hist", model "ERA5" with experiment
// "1.hist") are distinct: each keeps its own groups, escaped where a value
// holds a ".", and the newest version of each is latest, also where a
// higher version met after a lower one makes the rows be decided again.
// Their neighbour "ERA5" with "hist" shares a prefix with both; without
// versions the two are still two groups.
TEST(Catalog, ValuesHoldingDotsAreDistinctDatasets) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  // The "ensemble" level carries nothing (the file name's wins), so that in
  // "ERA5/hist" the walk meets v1 (below "b") before v2 (below "a").
  site.write_datasets(fmt::format(R"(
[dotted]
root_dir = "{}"
drs_format = "custom"
parts_dir = ["model", "experiment", "ensemble", "version"]
parts_file_name = ["variable", "ensemble", "time"]
defaults = {{ project = "obs", product = "p", institute = "i", time_frequency = "mon", realm = "atmos", cmor_table = "Amon" }}

[flat]
root_dir = "{}"
drs_format = "custom"
parts_dir = ["model", "experiment"]
parts_file_name = ["variable", "time"]
defaults = {{ project = "obs", product = "p", institute = "i", time_frequency = "mon", realm = "atmos", cmor_table = "Amon", ensemble = "e1" }}
)",
                                  site.data("dotted"), site.data("flat")));
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"dotted/ERA5.1/hist/x/v2/tas_e1_2000-2009.nc",
       {"true", "dotted.obs.p.i.ERA5%2E1.hist.mon.atmos.Amon.e1.v2"}},
      {"dotted/ERA5.1/hist/x/v1/tas_e1_2000-2009.nc",
       {"false", "dotted.obs.p.i.ERA5%2E1.hist.mon.atmos.Amon.e1.v1"}},
      {"dotted/ERA5/1.hist/x/v1/tas_e1_2000-2009.nc",
       {"true", "dotted.obs.p.i.ERA5.1%2Ehist.mon.atmos.Amon.e1.v1"}},
      {"dotted/ERA5/hist/b/v1/tas_e1_2000-2009.nc",
       {"false", "dotted.obs.p.i.ERA5.hist.mon.atmos.Amon.e1.v1"}},
      {"dotted/ERA5/hist/a/v2/tas_e1_2000-2009.nc",
       {"true", "dotted.obs.p.i.ERA5.hist.mon.atmos.Amon.e1.v2"}},
      {"flat/ERA5.1/hist/tas_2000-2009.nc", {"true", "flat.obs.p.i.ERA5%2E1.hist.mon.atmos.Amon.e1"}},
      {"flat/ERA5/1.hist/tas_2000-2009.nc", {"true", "flat.obs.p.i.ERA5.1%2Ehist.mon.atmos.Amon.e1"}},
  };
  for (const auto& [file, row] : expected) site.file(file);
  const ProcessResult run = site.catalog({"--output", site.data("../dots")});
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  const auto rows = rows_of(consume(site.data("../dots.json")));
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& row : rows) {
    got[row.at("path").substr(site.data().size() + 1)] = {row.at("latest"), row.at("group_id")};
  }
  EXPECT_EQ(got, expected);
}

// A run in which a dataset fails writes no catalogue: an earlier one stays
// byte for byte, and nothing is left beside it.
TEST(Catalog, FailedDatasetKeepsTheEarlierCatalogue) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  SampleSite site(1);
  site.copy_sample();
  site.sample_datasets();
  const ProcessResult good = site.catalog({"--output", site.data("../cat")});
  ASSERT_EQ(good.status, 0) << good.err;
  const std::string table = read_file(site.data("../cat.csv.gz"));
  const std::string descriptor = read_file(site.data("../cat.json"));
  ASSERT_EQ(rows_of(consume(site.data("../cat.json"))).size(), 19u);

  // One dataset whose root is gone, then a run in which every dataset fails.
  site.sample_datasets("[gone]\nroot_dir = \"" + site.data("gone") + "\"\ndrs_format = \"cmor\"\n");
  ProcessResult run = site.catalog({"--output", site.data("../cat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 9 datasets failed\n");
  EXPECT_THAT(log_events(run.out),
              ElementsAre(HasSubstr("error while processing a DRS dataset: error while walking "
                                    "the directory structure: IO error for operation on " +
                                    site.data("gone"))));
  EXPECT_EQ(read_file(site.data("../cat.csv.gz")), table);
  EXPECT_EQ(read_file(site.data("../cat.json")), descriptor);

  site.write_datasets("[gone]\nroot_dir = \"" + site.data("gone") + "\"\ndrs_format = \"cmor\"\n");
  run = site.catalog({"--output", site.data("../cat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 1 datasets failed\n");
  EXPECT_EQ(read_file(site.data("../cat.csv.gz")), table);
  EXPECT_EQ(read_file(site.data("../cat.json")), descriptor);
  EXPECT_THAT(entry_names(site.data("..")), ElementsAre("cat.csv.gz", "cat.json", "config", "data"));
}

// A catalogue that cannot be written for lack of space fails the run after
// the walk, and the run still prints its report and writes --report-json;
// the earlier catalogue stays and nothing is left beside it. The full disk
// is a small tmpfs, where the test may mount one.
TEST(Catalog, FullDiskStillWritesTheReport) {
  SampleSite site(1);
  const std::string full = site.dir("full");
  ProcessOptions mount;
  mount.args = {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full};
  if (testing_support::run_process("/bin/mount", mount).status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() {
      ProcessOptions umount;
      umount.args = {dir};
      testing_support::run_process("/bin/umount", umount);
    }
  } unmount{full};
  std::ofstream(full + "/cat.json") << "old descriptor";
  std::ofstream(full + "/cat.csv.gz") << "old table";
  for (int i = 0; i < 3000; ++i) {
    site.file(fmt::format("d/m{}/e/tas/tas_r{}_2000-2009.nc", i % 30, i));
  }
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") +
                      "\"\ndrs_format = \"custom\"\n"
                      "parts_dir = [\"model\", \"experiment\", \"variable\"]\n"
                      "parts_file_name = [\"variable\", \"ensemble\", \"time\"]\n"
                      "defaults = { project = \"p\", product = \"p\", institute = \"i\", "
                      "time_frequency = \"mon\", realm = \"atmos\", cmor_table = \"Amon\" }\n");
  const std::string report_path = site.data("../report.json");
  const ProcessResult run = site.catalog({"--output", full + "/cat", "--report-json", report_path});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("No space left on device (os error 28)"));
  EXPECT_THAT(report_text(run.out), HasSubstr("[d]\nsent    3000\n"));
  const Json json = Json::parse(read_file(report_path));
  EXPECT_EQ(json["datasets"].size(), 1u) << json.dump();
  EXPECT_THAT(json["error"].get<std::string>(), HasSubstr("the catalogue " + full + "/cat"));
  EXPECT_EQ(read_file(full + "/cat.json"), "old descriptor");
  EXPECT_EQ(read_file(full + "/cat.csv.gz"), "old table");
  EXPECT_THAT(entry_names(full), ElementsAre("cat.csv.gz", "cat.json"));
}

// A prefix given with one of the files' suffixes is not doubled.
TEST(Catalog, KnownSuffixOfThePrefixIsNotDoubled) {
  SampleSite site(1);
  site.file("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc");
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") + "\"\ndrs_format = \"cmor\"\n");
  const std::string out = site.dir("out");
  for (const char* given : {"my.csv.gz", "my.json"}) {
    const ProcessResult run = site.catalog({"--output", out + "/" + given});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(entry_names(out), ElementsAre("my.csv.gz", "my.json")) << given;
  }
}

// Where the pair cannot be written, nothing is walked and nothing is left:
// a file of an earlier catalogue stays as it was.
TEST(Catalog, OutputThatCannotBeWrittenFailsBeforeTheWalk) {
  SampleSite site(1);
  site.file("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc");
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") + "\"\ndrs_format = \"cmor\"\n");
  const std::string locked = site.dir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  const struct {
    std::string prefix;
    bool unprivileged;
    std::string err;
  } cases[] = {
      {site.data("missing/cat"), false,
       "Error: cannot write the catalogue " + site.data("missing/cat.csv.gz") +
           "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {locked + "/cat", true,
       "Error: cannot write the catalogue " + locked + "/cat.csv.gz" +
           "\n\nCaused by:\n    Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    ProcessOptions trace;
    trace.args = {"-vvv"};
    const ProcessResult run = site.catalog({"--output", c.prefix}, c.unprivileged, trace);
    EXPECT_EQ(run.status, 1) << c.prefix;
    EXPECT_EQ(run.err, c.err);
    // Nothing walked, nothing reported.
    EXPECT_THAT(run.out, Not(HasSubstr("checking path")));
    EXPECT_THAT(run.out, Not(HasSubstr("total time took")));
  }
  EXPECT_THAT(entry_names(locked), IsEmpty());
  EXPECT_THAT(entry_names(site.data()), ElementsAre("d", "locked"));
}

// The catalogue's walk takes loops as ingest's does: a link to the
// directory that holds every dataset, one to "/" and a cycle of links are
// each skipped, and only the dataset's own file is catalogued.
TEST(Catalog, LinksAboveTheRootAndCyclesAreSkippedLoops) {
  SampleSite site(1);
  const std::string file =
      site.file("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc");
  site.file("d-old/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc");
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") + "\"\ndrs_format = \"cmor\"\n");
  const std::string atmos = site.data("d/act/prod/INST/M/exp/mon/atmos/");
  ASSERT_EQ(::symlink(site.data().c_str(), (atmos + "up").c_str()), 0);
  ASSERT_EQ(::symlink("/", (atmos + "top").c_str()), 0);
  ASSERT_EQ(::symlink("b", (atmos + "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (atmos + "b").c_str()), 0);

  const std::string out = site.dir("out");
  const ProcessResult run =
      site.catalog({"--output", out + "/cat", "--report-json", out + "/report.json"});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(report_text(run.out), "[d]\nsent    1\nskipped 4\ntook    *\n\ntotal time took *\n");
  const Json reported = Json::parse(read_file(out + "/report.json"));
  EXPECT_EQ(reported["datasets"][0]["skipped_by_reason"]["file_system_loop"], 4) << reported.dump();
  const std::vector<std::string> lines = split_lines(testing_support::gunzip(out + "/cat.csv.gz"));
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1].substr(0, lines[1].find(',')), file);
}

TEST(Catalog, EarlierCatalogueIsReplacedWhole) {
  SampleSite site(1);
  site.file("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc");
  site.write_datasets("[d]\nroot_dir = \"" + site.data("d") + "\"\ndrs_format = \"cmor\"\n");
  const std::string out = site.dir("out");
  std::ofstream(out + "/cat.json") << "old";
  std::ofstream(out + "/cat.csv.gz") << "old";

  const ProcessResult run = site.catalog({"--output", out + "/cat"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(entry_names(out), ElementsAre("cat.csv.gz", "cat.json"));
  EXPECT_EQ(Json::parse(read_file(out + "/cat.json"))["catalog_file"], "cat.csv.gz");
  EXPECT_NE(read_file(out + "/cat.csv.gz"), "old");
}

TEST(Catalog, CommandLine) {
  SampleSite site(1);
  site.write_datasets("");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "error: --output is required\n\nFor more information, try '--help'.\n"},
      {{"--output", site.data("dir/")}, 2,
       "error: invalid value '" + site.data("dir/") +
           "' for '--output <PREFIX>': the prefix must end in a file name\n\nFor more "
           "information, try '--help'.\n"},
      {{"--output", ""}, 2,
       "error: invalid value '' for '--output <PREFIX>': the prefix must end in a file "
       "name\n\nFor more information, try '--help'.\n"},
  };
  const std::string form =
      "Usage: tesmo-ingest [-v...|-q] [--config-dir <CONFIG_DIR>] [--color <WHEN>] "
      "[--log-format <FORMAT>] catalog [OPTIONS]\n";
  for (const auto& c : cases) {
    const ProcessResult run = site.catalog(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err + form);
  }
  const ProcessResult help = site.catalog({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--output <PREFIX>"));
}

}  // namespace
