// End-to-end tests of `tesmo-ingest ingest` against the bundled test server:
// what the report says, what is logged, and what the two cores hold after.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmip5_cases.h"
#include "files.h"
#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::DatasetTable;
using testing_support::HeldRequests;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::Site;
using testing_support::SolrFault;
using testing_support::SolrServer;
using testing_support::cmor;
using testing_support::log_events;
using testing_support::report_block;
using testing_support::report_text;
using testing_support::split_lines;

// A file of the ESGF layout of the model "MODEL", by version, variable and years.
std::string esgf(std::string_view version, std::string_view variable, std::string_view years) {
  return testing_support::esgf("MODEL", version, variable, years);
}

// Documents per update request to `core`, in the order they were received.
std::vector<std::size_t> batch_sizes(const SolrServer& solr, const std::string& core) {
  std::vector<std::size_t> sizes;
  for (const auto& request : solr.request_log()) {
    if (request.core == core && request.handler == "update/json/docs") {
      sizes.push_back(nlohmann::json::parse(request.body).size());
    }
  }
  return sizes;
}

TEST(Ingest, DatasetsAreReportedInConfigurationOrder) {
  SolrServer solr;
  Site site(solr.port());
  // Two files of one identifier without a version: both are latest.
  site.file("zeta/" + cmor("M", "tas", "185001-189912"));
  site.file("zeta/" + cmor("M", "tas", "190001-194912"));
  site.file("alpha/" + esgf("v1", "pr", "185001-189912"));
  site.dir("empty");
  site.datasets({{"zeta", "zeta", "cmor"}, {"alpha", "alpha", "cmip5"}, {"empty", "empty", "cmor"}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(log_events(run.out), IsEmpty());
  EXPECT_EQ(report_text(run.out), report_block("zeta", 2, 0) + report_block("alpha", 1, 0) + report_block("empty", 0, 0) +
                                 "total time took *\n");

  const auto all = site.under({"alpha/" + esgf("v1", "pr", "185001-189912"),
                                       "zeta/" + cmor("M", "tas", "185001-189912"),
                                       "zeta/" + cmor("M", "tas", "190001-194912")});
  EXPECT_EQ(solr.files("files"), all);
  EXPECT_EQ(solr.files("latest"), all);
  const auto alpha = nlohmann::json::parse(
      solr.request("GET", "/solr/files/select?q=dataset:alpha&wt=json").body);
  EXPECT_EQ(alpha["response"]["numFound"], 1);
}

TEST(Ingest, WithoutDatasetsOnlyTheTotalIsPrinted) {
  SolrServer solr;
  Site site(solr.port());
  site.datasets({});
  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(report_text(run.out), "total time took *\n");
  // The report, after the warning that nothing is configured.
  EXPECT_EQ(split_lines(run.out).size(), 2u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("configures no dataset"));
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);
}

TEST(Ingest, OneFailingDatasetAmongThreeLeavesTheOthers) {
  SolrServer solr;
  Site site(solr.port());
  for (const char* name : {"one", "two", "three"}) site.file(std::string(name) + "/" + cmor(name, "tas", "1850-1899"));
  site.datasets({{"one", "one", "cmor"}, {"two", "two", "cmor"}, {"three", "three", "cmor"}});
  // Each dataset sends one batch to the files core; the first to arrive fails.
  solr.set_fault(testing_support::answering("files", "update/json/docs", 500,
                                            R"({"error":{"msg":"disk full","code":500}})"));

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 3 datasets failed\n");
  const auto logged = log_events(run.out);
  ASSERT_EQ(logged.size(), 1u) << run.out;
  EXPECT_THAT(logged[0], HasSubstr("ERROR tesmo::drs::ingest: error while processing a DRS dataset: "
                                   "error inserting into store cause=\"Solr returned non-ok status: "
                                   "500 Internal Server Error"));

  // The two datasets left keep their order; only their files reached the cores.
  std::vector<std::string> reported;
  std::vector<std::string> expected_files;
  std::string expected_report;
  for (const char* name : {"one", "two", "three"}) {
    if (run.out.find(fmt::format("[{}]\nsent", name)) == std::string::npos) continue;
    reported.push_back(name);
    expected_report += report_block(name, 1, 0);
    expected_files.push_back(site.data(name) + "/" + cmor(name, "tas", "1850-1899"));
  }
  ASSERT_EQ(reported.size(), 2u) << run.out;
  for (const char* name : {"one", "two", "three"}) {
    if (std::find(reported.begin(), reported.end(), name) != reported.end()) continue;
    EXPECT_THAT(logged[0], testing::EndsWith(fmt::format(" dataset=\"{}\"", name)));
  }
  for (const char* name : {"one", "two", "three"}) {
    if (std::find(reported.begin(), reported.end(), name) != reported.end()) continue;
    expected_report += fmt::format("[{}]\nfailed, 0 documents accepted before the failure\n\n", name);
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(report_text(run.out), expected_report + "total time took *\n");
  EXPECT_EQ(solr.files("files"), expected_files);
  EXPECT_EQ(solr.files("latest"), expected_files);
}

TEST(Ingest, DataDirSelectsOneDatasetAndOnlyWhatLiesBelow) {
  SolrServer solr;
  Site site(solr.port());
  site.file("a/" + cmor("A", "tas", "1850-1899"));
  site.file("b/" + cmor("B1", "tas", "1850-1899"));
  site.file("b/" + cmor("B2", "tas", "1850-1899"));
  site.datasets({{"a", "a", "cmor"}, {"b", "b", "cmor"}});

  struct Case {
    const char* what;
    std::string data_dir;
    std::optional<std::string> cwd;
    const char* dataset;
    std::string sent;
  };
  const Case cases[] = {
      {"absolute", site.data("b/act/prod/INST/B2"), std::nullopt, "b", "b/" + cmor("B2", "tas", "1850-1899")},
      // A relative data-dir is taken from the working directory.
      {"relative", ".", site.data("a/act"), "a", "a/" + cmor("A", "tas", "1850-1899")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solr.clear("files");
    ProcessOptions options;
    options.cwd = c.cwd;
    const ProcessResult run = site.ingest({"--data-dir", c.data_dir}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report_text(run.out), report_block(c.dataset, 1, 0) + "total time took *\n");
    EXPECT_THAT(solr.files("files"), ElementsAre(site.data(c.sent)));
  }
}

TEST(Ingest, DataDirOutsideEveryDatasetIsAnError) {
  SolrServer solr;
  Site site(solr.port());
  site.file("a/" + cmor("A", "tas", "1850-1899"));
  site.file("ab/" + cmor("A", "tas", "1850-1899"));
  site.datasets({{"a", "a", "cmor"}});

  // "a" is a text prefix of "ab" but not a whole component.
  const ProcessResult run = site.ingest({"--data-dir", site.data("ab")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: error ingesting data to solr\n\nCaused by:\n"
            "    Given data-dir was not contained in any known dataset\n"
            "  --data-dir must be the root of a configured dataset or lie below it:\n"
            "    " + site.data("a") + " (a)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);
}

// A typo in a root or a data directory that does not exist fails the
// dataset, and with it the run, instead of reporting an empty success; so
// does a start directory that cannot be read.
TEST(Ingest, StartDirectoryThatCannotBeReadFailsItsDatasetAndTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below data/
    std::vector<DatasetTable> datasets;
    std::string data_dir;  // below data/; empty: none given
    std::string locked;    // a directory below data/ that nobody may read
    std::string failed;    // the dataset that fails
    std::string path;      // below data/: the directory it fails on
    std::string reason;
    std::string report;  // the report's blocks, without the total
    std::string err;
    std::vector<std::string> sent;  // below data/
  };
  const std::string missing = "No such file or directory (os error 2)";
  const std::string no_access = "Permission denied (os error 13)";
  const std::string failed_block = "failed, 0 documents accepted before the failure\n\n";
  const std::string a = "a/" + cmor("A", "tas", "1850-1899");
  const std::string b = "b/" + cmor("B", "tas", "1850-1899");
  const std::vector<DatasetTable> three = {{"a", "a", "cmor"}, {"typo", "tpyo", "cmor"}, {"b", "b", "cmor"}};
  const Case cases[] = {
      {"missing data dir", {a, b}, three, "a/act/nothing/here", "", "a", "a/act/nothing/here", missing,
       "[a]\n" + failed_block, "Error: 1 of 1 datasets failed\n", {}},
      {"missing root", {a, b}, three, "", "", "typo", "tpyo", missing,
       report_block("a", 1, 0) + report_block("b", 1, 0) + "[typo]\n" + failed_block,
       "Error: 1 of 3 datasets failed\n", {a, b}},
      {"unreadable data dir", {"d/" + cmor("A", "tas", "1850-1899")}, {{"d", "d", "cmor"}}, "d/act", "d/act",
       "d", "d/act", no_access, "[d]\n" + failed_block, "Error: 1 of 1 datasets failed\n", {}},
  };
  SolrServer solr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solr.clear("files");
    solr.clear("latest");
    const uint64_t requests = solr.requests("files") + solr.requests("latest");
    Site site(solr.port());
    for (const std::string& f : c.files) site.file(f);
    if (!c.locked.empty()) {
      ASSERT_EQ(::chmod(site.data(c.locked).c_str(), 0), 0);
    }
    site.datasets(c.datasets);
    std::vector<std::string> args;
    if (!c.data_dir.empty()) args = {"--data-dir", site.data(c.data_dir)};

    // Permissions do not hold for root: run as an unprivileged user then.
    const ProcessResult run = site.ingest(args, {}, !c.locked.empty());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    const std::string walk = "IO error for operation on " + site.data(c.path) + ": " + c.reason;
    EXPECT_THAT(log_events(run.out),
                ElementsAre("ERROR tesmo::drs::ingest: error while processing a DRS dataset: error "
                            "while walking the directory structure: " + walk + " cause=\"" + walk +
                            "\" dataset=\"" + c.failed + "\""));
    EXPECT_EQ(report_text(run.out), c.report + "total time took *\n");
    EXPECT_EQ(solr.files("files"), site.under(c.sent));
    if (c.sent.empty()) {
      EXPECT_EQ(solr.requests("files") + solr.requests("latest"), requests);
    }
  }
}

TEST(Ingest, VersionsCompareInNaturalOrder) {
  SolrServer solr;
  Site site(solr.port());
  site.file("d/" + esgf("v9", "tas", "185001-189912"));
  site.file("d/" + esgf("v10", "tas", "185001-189912"));
  site.file("d/" + esgf("v20200101", "pr", "185001-189912"));
  site.file("d/" + esgf("v20190101", "pr", "185001-189912"));
  site.datasets({{"d", "d", "cmip5"}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(log_events(run.out), IsEmpty());  // the highest version is always met first
  EXPECT_EQ(report_text(run.out), report_block("d", 4, 0) + "total time took *\n");
  EXPECT_EQ(solr.files("files").size(), 4u);
  EXPECT_EQ(solr.files("latest"), site.under({"d/" + esgf("v10", "tas", "185001-189912"),
                                                      "d/" + esgf("v20200101", "pr", "185001-189912")}));
}

TEST(Ingest, HigherVersionMetLaterIsWarnedAndReplacesTheLowerInLatest) {
  SolrServer solr;
  Site site(solr.port());
  // The first level carries nothing (the file name's ensemble wins over
  // it), so both directories hold one dataset: "b" is walked before "a".
  site.file("c/b/P/v1/tas_r1.nc");
  site.file("c/a/P/v2/tas_r1.nc");
  site.file("c/a/P/v0/tas_r1.nc");
  site.datasets({{"c", "c", "custom",
                  {R"(parts_dir = ["ensemble", "project", "version"])",
                   R"(parts_file_name = ["variable", "ensemble"])",
                   R"(defaults = { product = "p", institute = "i", model = "m", experiment = "e", time_frequency = "mon", realm = "atmos", cmor_table = "Amon" })"}}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(log_events(run.out),
              ElementsAre(" WARN tesmo::drs::ingest: " + site.data("c/a/P/v2/tas_r1.nc") +
                          " has a higher version than has already been seen for this identifier, "
                          "latest core may not contain the correct files"));
  // v1 went to latest before v2 was met; the end of the dataset removes it
  // again, and the report counts it.
  EXPECT_EQ(report_text(run.out),
            "[c]\nsent    3\nskipped 0\nremoved 1 superseded documents from collection latest\n"
            "took    *\n\ntotal removed 1 superseded documents from collection latest\n"
            "total time took *\n");
  EXPECT_EQ(solr.files("latest"), site.under({"c/a/P/v2/tas_r1.nc"}));
  EXPECT_EQ(solr.files("files").size(), 3u);
}

TEST(Ingest, BatchesOfTheGivenSize) {
  SolrServer solr;
  Site site(solr.port());
  for (int year = 1850; year < 1855; ++year) {
    site.file("d/" + esgf("v1", "tas", fmt::format("{0}01-{0}12", year)));
  }
  site.file("one/" + esgf("v1", "tas", "185001-185012"));
  site.datasets({{"d", "d", "cmip5"}, {"one", "one", "cmip5"}});

  struct Case {
    const char* batch_size;
    const char* dataset;
    int sent;
    std::vector<std::size_t> sizes;  // of the batches to each core
  };
  const Case cases[] = {
      {"2", "d", 5, {2, 2, 1}},
      // With batch size 0 both buffers are tested before every walk result
      // (the root, 11 directories, the file), but empty ones are not sent:
      // the one document goes in the final flush.
      {"0", "one", 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch_size);
    solr.clear_request_log();
    // --keep-superseded: no read of the latest core at the end, so that the
    // log holds the batches alone.
    const ProcessResult run =
        site.ingest({"--batch-size", c.batch_size, "--data-dir", site.data(c.dataset), "--keep-superseded"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report_text(run.out), report_block(c.dataset, c.sent, 0) + "total time took *\n");
    EXPECT_EQ(batch_sizes(solr, "files"), c.sizes);
    EXPECT_EQ(batch_sizes(solr, "latest"), c.sizes);
    EXPECT_EQ(solr.request_log().size(), 2 * c.sizes.size());
  }
}

TEST(Ingest, SymbolicLinksAreFollowedUnderTheLinkPath) {
  SolrServer solr;
  Site site(solr.port());
  const std::string outside_file = site.file("outside/blob");
  site.file("outside/M/" + cmor("M", "tas", "1850-1899").substr(std::string("act/prod/INST/M/").size()));
  site.dir("d/act/prod/INST");
  ASSERT_EQ(::symlink(site.data("outside/M").c_str(), site.data("d/act/prod/INST/M").c_str()), 0);
  site.dir("d/act/prod/INST/N/exp/mon/atmos/pr/r1i1p1");
  const std::string linked_file = site.data("d/" + cmor("N", "pr", "1850-1899"));
  ASSERT_EQ(::symlink(outside_file.c_str(), linked_file.c_str()), 0);
  const std::string broken = site.data("d/act/prod/INST/N/exp/mon/atmos/pr/r1i1p1/pr_Amon_N_exp_r1i1p1_1900-1949.nc");
  ASSERT_EQ(::symlink(site.data("outside/missing").c_str(), broken.c_str()), 0);
  site.datasets({{"d", "d", "cmor"}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(log_events(run.out),
              ElementsAre(" WARN tesmo::drs::ingest: found broken file, skipping: " + broken +
                          " cause=\"No such file or directory (os error 2)\""));
  EXPECT_EQ(report_text(run.out), report_block("d", 2, 1) + "total time took *\n");
  EXPECT_EQ(solr.files("files"), site.under({"d/" + cmor("M", "tas", "1850-1899"),
                                                     "d/" + cmor("N", "pr", "1850-1899")}));
}

// A link to a directory that encloses it is a loop, skipped and counted,
// whether that directory lies inside the walk (the dataset's root) or above
// it (the parent that holds every dataset, or "/"); so is a cycle of links.
// Each walk stays inside its dataset's root.
TEST(Ingest, SymbolicLinkLoopsAreSkippedAndTheWalkStaysInside) {
  SolrServer solr;
  Site site(solr.port());
  const std::string unresolved =
      " cannot be resolved cause=\"Too many levels of symbolic links (os error 40)\"";
  // The links (target, name) of each dataset, in the directory that holds
  // its two variables "tas" and "pr", and the ends of their warnings.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> warnings;
  } cases[] = {
      {"to-root", {{site.data("to-root"), "back"}}, {" points to an ancestor " + site.data("to-root")}},
      {"to-parent", {{site.data(), "back"}}, {" points to an ancestor " + site.data()}},
      {"to-top", {{"/", "back"}}, {" points to an ancestor /"}},
      {"cycle", {{"loop", "back"}, {"back", "loop"}}, {unresolved, unresolved}},
  };
  std::vector<DatasetTable> datasets;
  std::vector<std::string> files = {site.file("fine/" + cmor("M", "tas", "1850-1899"))};
  std::vector<std::string> expected_warnings;
  std::string expected_report;
  for (const auto& c : cases) {
    datasets.push_back({c.name, c.name, "cmor"});
    for (const char* variable : {"tas", "pr"}) {
      files.push_back(site.file(c.name + "/" + cmor("M", variable, "1850-1899")));
    }
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const auto& [target, name] = c.links[i];
      const std::string link = site.data(c.name + "/act/prod/INST/M/exp/mon/atmos/" + name);
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
      expected_warnings.push_back(" WARN tesmo::drs::ingest: File system loop found: " + link +
                                  c.warnings[i]);
    }
    expected_report += report_block(c.name, 2, static_cast<int>(c.links.size()));
  }
  datasets.push_back({"fine", "fine", "cmor"});
  site.datasets(datasets);
  const std::string json = site.data("../report.json");
  ProcessOptions trace;
  trace.args = {"-v", "-v", "-v"};
  const ProcessResult run = site.ingest({"--report-json", json}, trace);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> warnings;
  std::vector<std::string> checked;
  const std::string checking = "TRACE tesmo::drs::ingest: checking path: '";
  for (std::string event : log_events(run.out)) {
    // Verbose lines name their spans: "TRACE ingest_dataset{...}: tesmo::...".
    const std::size_t target = event.find(" tesmo::drs::ingest: ");
    if (target == std::string::npos) continue;
    event = event.substr(0, 5) + event.substr(target);
    if (event.rfind(" WARN ", 0) == 0) warnings.push_back(event);
    if (event.rfind(checking, 0) == 0) {
      checked.push_back(event.substr(checking.size(), event.size() - checking.size() - 1));
    }
  }
  EXPECT_THAT(warnings, ::testing::UnorderedElementsAreArray(expected_warnings));
  // Nothing but the datasets' own files was looked at.
  std::sort(checked.begin(), checked.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(checked, files);
  EXPECT_EQ(report_text(run.out), expected_report + report_block("fine", 1, 0) + "total time took *\n");
  const auto reported = nlohmann::json::parse(testing_support::read_file(json));
  ASSERT_EQ(reported["datasets"].size(), std::size(cases) + 1) << reported;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reported["datasets"][i]["skipped_by_reason"],
              nlohmann::json::parse(fmt::format(
                  R"({{"broken_file":0,"file_system_loop":{},"non_utf8_path":0,)"
                  R"("invalid_drs_path":0,"invalid_time_range":0,"netcdf_attributes":0}})",
                  cases[i].links.size())))
        << reported["datasets"][i];
  }
  EXPECT_EQ(solr.files("files"), files);
  EXPECT_EQ(solr.files("latest"), files);
}

// An entry that is no file of the layout, or cannot be read, is skipped and
// counted, with a warning that says why; the walk goes on.
TEST(Ingest, SkippedEntriesAreWarnedAboutWithTheirReason) {
  struct Expected {
    std::vector<::testing::Matcher<const std::string&>> warnings;  // in walk order
    int sent = 0;
    int skipped = 0;
    std::vector<std::string> files;  // what was sent, below data/
  };
  struct Case {
    const char* what;
    DatasetTable dataset;
    // Permissions do not hold for root: the run is unprivileged then.
    bool unprivileged;
    std::function<Expected(const Site&)> make;  // makes the tree
  };
  const std::string warn = " WARN tesmo::drs::ingest: ";
  const Case cases[] = {
      {"unreadable directory", {"d", "d", "cmor"}, true,
       [&](const Site& site) {
         site.file("d/" + cmor("A", "tas", "1850-1899"));
         site.file("d/" + cmor("B", "tas", "1850-1899"));
         const std::string locked = site.data("d/act/prod/INST/B");
         EXPECT_EQ(::chmod(locked.c_str(), 0), 0);
         return Expected{{Eq(warn + "cannot read directory, skipping: " + locked +
                             " cause=\"Permission denied (os error 13)\"")},
                         1, 1, {"d/" + cmor("A", "tas", "1850-1899")}};
       }},
      {"no file of the layout", {"d", "d", "cmor"}, false,
       [&](const Site& site) {
         site.file("d/" + cmor("M", "tas", "1850-1899"));
         const std::string dir = site.data("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1");
         site.file("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas\xff.nc");
         const std::string readme = site.file("d/README");
         // "act" sorts after "README" and is walked first.
         return Expected{{Eq(warn + dir + "/tas\xef\xbf\xbd.nc" +
                             " not a valid drs file, has non UTF8 characters in path:\n\"" + dir +
                             "/tas\\xFF.nc\""),
                          HasSubstr(warn + readme + " not a valid drs file, skipping:\nerror parsing CMOR path: ")},
                         1, 2, {"d/" + cmor("M", "tas", "1850-1899")}};
       }},
      {"CMIP6 file that is no netCDF file", {"c6", "c6", "cmip6"}, false,
       [&](const Site& site) {
         const std::string path = site.file(
             "c6/CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/tos/gn/v20190101/"
             "tos_Omon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc");
         return Expected{{Eq(warn + path +
                             " not a valid drs file, skipping:\nerror extracting necessary metadata "
                             "from netcdf file cause=\"NetCDF: Unknown file format\"")},
                         0, 1, {}};
       }},
  };
  SolrServer solr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solr.clear("files");
    solr.clear("latest");
    Site site(solr.port());
    const Expected expected = c.make(site);
    site.datasets({c.dataset});

    const ProcessResult run = site.ingest({}, {}, c.unprivileged);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(log_events(run.out), ElementsAreArray(expected.warnings)) << run.out;
    EXPECT_EQ(report_text(run.out),
              report_block(c.dataset.name, expected.sent, expected.skipped) + "total time took *\n");
    EXPECT_EQ(solr.files("files"), site.under(expected.files));
  }
}

TEST(Ingest, Cmip6AttributesComeFromTheFile) {
  SolrServer solr;
  Site site(solr.port());
  const std::string relative =
      "CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/tos/gn/v20190101/"
      "tos_Omon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc";
  const ProcessResult made = site.netcdf("c6/" + relative);
  ASSERT_EQ(made.status, 0) << made.err;
  site.datasets({{"c6", "c6", "cmip6"}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(report_text(run.out), report_block("c6", 1, 0) + "total time took *\n");
  const auto answer =
      nlohmann::json::parse(solr.request("GET", "/solr/latest/select?q=*:*&wt=json").body);
  ASSERT_EQ(answer["response"]["numFound"], 1);
  const auto& doc = answer["response"]["docs"][0];
  EXPECT_EQ(doc["file"], site.data("c6/" + relative));
  EXPECT_EQ(doc["time_frequency"], "mon");
  EXPECT_EQ(doc["realm"], "ocean");
  EXPECT_EQ(doc["cmor_table"], "Omon");
  EXPECT_EQ(doc["version"], "v20190101");
  EXPECT_EQ(doc["dataset"], "c6");
}

// Only the first file met of a table and variable is read; a file that
// cannot be read is skipped and the next one is read instead. Files converted
// ahead of the worker must not change which: the newest version here is no
// netCDF file, the next holds the attributes, and the 600 empty files of the
// oldest version are never opened.
TEST(Ingest, Cmip6AttributesAreReadFromTheFirstReadableFileInWalkOrder) {
  SolrServer solr;
  Site site(solr.port());
  const std::string dir = "c6/CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/tos/gn/";
  auto name = [](int year) {
    return fmt::format("tos_Omon_MODEL_historical_r1i1p1f1_gn_{0}01-{0}12.nc", year);
  };
  const std::string broken = site.file(dir + "v20190102/" + name(1850));
  const ProcessResult made = site.netcdf(dir + "v20190101/" + name(1850));
  ASSERT_EQ(made.status, 0) << made.err;
  for (int year = 1000; year < 1600; ++year) site.file(dir + "v20190100/" + name(year));
  site.datasets({{"c6", "c6", "cmip6"}});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(log_events(run.out),
              ElementsAre(" WARN tesmo::drs::ingest: " + broken +
                          " not a valid drs file, skipping:\nerror extracting necessary metadata "
                          "from netcdf file cause=\"NetCDF: Unknown file format\""));
  EXPECT_EQ(report_text(run.out), report_block("c6", 601, 1) + "total time took *\n");
  const auto ocean = nlohmann::json::parse(
      solr.request("GET", "/solr/files/select?q=realm:ocean&rows=0&wt=json").body);
  EXPECT_EQ(ocean["response"]["numFound"], 601);
}

// In real CMIP6 data the realm belongs to the variable within its table;
// the attributes of one (table, variable) are read once for all datasets.
TEST(Ingest, Cmip6AttributesAreReadPerTableAndVariable) {
  SolrServer solr;
  Site site(solr.port());
  const auto make = [&](const std::string& dataset, const std::string& variable,
                        const std::string& realm) {
    const std::string relative = "CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/" + variable +
                                 "/gn/v20190101/" + variable +
                                 "_Omon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc";
    std::string cdl = testing_support::kOmonCdl;
    cdl.replace(cdl.find("\"ocean\""), 7, "\"" + realm + "\"");
    EXPECT_EQ(site.netcdf(dataset + "/" + relative, cdl).status, 0);
    return site.data(dataset + "/" + relative);
  };
  const std::string tos = make("a", "tos", "ocean");
  const std::string chl = make("a", "chl", "ocnBgchem");
  // The same table and variable in another dataset: of the two files, only
  // the one met first (the datasets run at once) is read.
  const std::string other_tos = make("b", "tos", "seaIce");
  site.datasets({{"a", "a", "cmip6"}, {"b", "b", "cmip6"}});

  ProcessOptions trace;
  trace.args = {"-vvv"};
  const ProcessResult run = site.ingest({}, trace);
  EXPECT_EQ(run.status, 0) << run.err;
  std::size_t opened = 0;
  for (const auto& event : log_events(run.out)) {
    if (event.find("attributes not cached, opening file to extract") != std::string::npos) ++opened;
  }
  EXPECT_EQ(opened, 2u) << run.out;
  const auto answer = nlohmann::json::parse(
      solr.request("GET", "/solr/files/select?q=*:*&wt=json&rows=10").body);
  std::map<std::string, std::string> realms;
  for (const auto& doc : answer["response"]["docs"]) realms[doc["file"]] = doc["realm"];
  EXPECT_EQ(realms.size(), 3u);
  EXPECT_EQ(realms[chl], "ocnBgchem");
  EXPECT_EQ(realms[tos], realms[other_tos]);
  EXPECT_THAT(realms[tos], testing::AnyOf("ocean", "seaIce"));
}

// A CMIP7 file names its frequency in the path and its realm in the global
// attribute realm, read once per variable and branding suffix: an ocean and
// an atmosphere variable each get their own, and so does one variable under
// two branding suffixes. A file without realm is skipped as a CMIP6 file
// without one is, with the same reason; the next file of its key is read.
TEST(Ingest, Cmip7RealmIsReadOncePerBrandedVariable) {
  SolrServer solr;
  Site site(solr.port());
  const auto make = [&](const std::string& dir, const std::string& variable,
                        const std::string& branding, const std::string& version,
                        const std::string& attributes) {
    const std::string relative = fmt::format(
        "{0}/MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r1i1p1f1/glb/mon/{1}/{2}/g121/{3}/"
        "{1}_{2}_mon_glb_g121_CanESM6-0-MR_historical_r1i1p1f1_190001-190912.nc",
        dir, variable, branding, version);
    EXPECT_EQ(site.netcdf(relative, "netcdf f {\n" + attributes + "}\n").status, 0);
    return site.data(relative);
  };
  const std::string tos = make("a", "tos", "tavg-u-hxy-sea", "v20250101",
                               ":frequency = \"day\" ;\n:realm = \"ocean\" ;\n");
  // Another version of the same branded variable: not opened.
  const std::string tos_old =
      make("a", "tos", "tavg-u-hxy-sea", "v20240101", ":realm = \"seaIce\" ;\n");
  const std::string tas = make("a", "tas", "tavg-h2m-hxy-u", "v20250101", ":realm = \"atmos\" ;\n");
  const std::string tasmax =
      make("a", "tas", "tmax-h2m-hxy-u", "v20250101", ":realm = \"atmos land\" ;\n");
  // The newest version lacks the attribute; the older one is read next.
  const std::string no_realm =
      make("a", "pr", "tavg-u-hxy-u", "v20250101", ":frequency = \"mon\" ;\n");
  const std::string pr = make("a", "pr", "tavg-u-hxy-u", "v20240101", ":realm = \"atmos\" ;\n");
  const std::string cmip6 =
      "c6/CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Amon/pr/gn/v20190101/"
      "pr_Amon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc";
  ASSERT_EQ(site.netcdf(cmip6, "netcdf f {\n:frequency = \"mon\" ;\n}\n").status, 0);
  site.datasets({{"a", "a", "cmip7"}, {"c6", "c6", "cmip6"}});

  ProcessOptions trace;
  trace.args = {"-vvv"};
  const std::string report_path = site.data("../report.json");
  const ProcessResult run = site.ingest({"--report-json", report_path}, trace);
  EXPECT_EQ(run.status, 0) << run.err;
  std::size_t opened = 0;
  std::vector<std::string> warnings;
  for (const auto& event : log_events(run.out)) {
    if (event.find("attributes not cached, opening file to extract") != std::string::npos) ++opened;
    if (event.rfind(" WARN ", 0) == 0) warnings.push_back(event);
  }
  EXPECT_EQ(opened, 6u) << run.out;  // tos, tas twice, pr twice, and the CMIP6 file
  EXPECT_THAT(warnings,
              testing::UnorderedElementsAre(
                  HasSubstr(no_realm + " not a valid drs file, skipping:\nmissing attribute realm"),
                  HasSubstr(site.data(cmip6) +
                            " not a valid drs file, skipping:\nmissing attribute realm")));
  const auto json = nlohmann::json::parse(testing_support::read_file(report_path));
  for (const auto& dataset : json["datasets"]) {
    EXPECT_EQ(dataset["skipped_by_reason"]["netcdf_attributes"], 1) << dataset.dump();
  }

  const auto answer = nlohmann::json::parse(
      solr.request("GET", "/solr/files/select?q=*:*&wt=json&rows=10").body);
  std::map<std::string, std::string> realms;
  for (const auto& doc : answer["response"]["docs"]) {
    realms[doc["file"]] = doc["realm"];
    EXPECT_EQ(doc["time_frequency"], "mon") << doc["file"];
  }
  EXPECT_EQ(realms, (std::map<std::string, std::string>{{tos, "ocean"},
                                                        {tos_old, "ocean"},
                                                        {tas, "atmos"},
                                                        {tasmax, "atmos land"},
                                                        {pr, "atmos"}}));
}

// The requests of a run to one core, split by kind.
struct CoreRequests {
  std::vector<testing_support::SolrLoggedRequest> updates;  // update/json/docs
  std::vector<testing_support::SolrLoggedRequest> commits;  // update with {"commit":{}}
  bool commit_after_updates = false;  // a commit came after the core's last update
};
CoreRequests core_requests(const SolrServer& solr, const std::string& core) {
  CoreRequests result;
  for (const auto& request : solr.request_log()) {
    if (request.core != core) continue;
    if (request.handler == "update/json/docs") {
      result.updates.push_back(request);
      result.commit_after_updates = false;
    } else if (request.handler == "update" && request.body == R"({"commit":{}})") {
      result.commits.push_back(request);
      result.commit_after_updates = true;
    }
  }
  return result;
}

std::vector<std::size_t> sorted_sizes(const std::vector<testing_support::SolrLoggedRequest>& updates) {
  std::vector<std::size_t> sizes;
  for (const auto& update : updates) sizes.push_back(nlohmann::json::parse(update.body).size());
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// With several batches in flight they may reach the server in any order, so
// only what does not depend on that order is compared.
TEST(Ingest, PipelinedBatchesWithOneCommitPerCoreAtTheEnd) {
  SolrServer solr;
  Site site(solr.port());
  std::vector<std::string> relative;
  for (int year = 1850; year < 1859; ++year) {
    relative.push_back("d/" + esgf("v1", "tas", fmt::format("{0}01-{0}12", year)));
    site.file(relative.back());
  }
  site.datasets({{"d", "d", "cmip5"}});

  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string query;      // of every update request
    bool commit_at_the_end;  // else every update commits, and there is no commit of its own
  };
  const Case cases[] = {
      {"four in flight, one commit at the end", {"--batch-size", "2", "--in-flight", "4", "--commit", "end"},
       "?overwrite=true", true},
      {"the defaults", {"--batch-size", "2"}, "?overwrite=true&commit=true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solr.clear("files");
    solr.clear("latest");
    solr.clear_request_log();
    const ProcessResult run = site.ingest(c.options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(log_events(run.out), IsEmpty());
    EXPECT_EQ(report_text(run.out), report_block("d", 9, 0) + "total time took *\n");
    for (const std::string core : {"files", "latest"}) {
      SCOPED_TRACE(core);
      EXPECT_EQ(solr.files(core), site.under(relative));
      const CoreRequests requests = core_requests(solr, core);
      EXPECT_THAT(sorted_sizes(requests.updates), ElementsAre(1, 2, 2, 2, 2));
      for (const auto& update : requests.updates) {
        EXPECT_EQ(update.target, "/solr/" + core + "/update/json/docs" + c.query);
      }
      if (!c.commit_at_the_end) {
        EXPECT_THAT(requests.commits, IsEmpty());
        continue;
      }
      ASSERT_EQ(requests.commits.size(), 1u);
      EXPECT_EQ(requests.commits[0].target, "/solr/" + core + "/update");
      EXPECT_TRUE(requests.commit_after_updates);
    }
  }
}

// Every update fails, those to the files core late: the error is the one of
// the first batch started (to the files core), not of the first answer.
// Nothing starts once a failure is known, and each core updated is still
// committed.
TEST(Ingest, PipelinedFailureIsThatOfTheEarliestStartedBatch) {
  SolrServer solr;
  Site site(solr.port());
  for (int year = 1850; year < 1870; ++year) {
    site.file("d/" + esgf("v1", "tas", fmt::format("{0}01-{0}12", year)));
  }
  site.datasets({{"d", "d", "cmip5"}});
  SolrFault files_refused = testing_support::answering("files", "update/json/docs", 500, "files refused");
  files_refused.times = 0;
  files_refused.delay_ms = 300;
  SolrFault latest_refused = testing_support::answering("latest", "update/json/docs", 500, "latest refused");
  latest_refused.times = 0;
  solr.set_fault(files_refused);
  solr.set_fault(latest_refused);

  const ProcessResult run =
      site.ingest({"--batch-size", "2", "--in-flight", "4", "--commit", "end"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 1 datasets failed\n");
  const auto logged = log_events(run.out);
  ASSERT_EQ(logged.size(), 1u) << run.out;
  EXPECT_THAT(logged[0], HasSubstr("error inserting into store cause=\"Solr returned non-ok status: "
                                   "500 Internal Server Error\\nfiles refused\""));
  const CoreRequests files = core_requests(solr, "files");
  const CoreRequests latest = core_requests(solr, "latest");
  EXPECT_LE(files.updates.size() + latest.updates.size(), 4u);
  // A failed dataset sends nothing more: no commit makes its partial batches visible.
  EXPECT_EQ(files.commits.size(), 0u);
  EXPECT_EQ(latest.commits.size(), 0u);
}

// A server that holds its answers (frozen, or far too slow): the batches in
// flight time out together, and once the dataset has failed nothing more is
// sent for it, so the run costs one timeout, and the commits it owed never
// make its partial batches visible when the server answers again.
TEST(Ingest, HeldAnswersCostOneTimeoutAndNoCommit) {
  SolrServer solr;
  Site site(solr.port());
  for (int year = 1850; year < 1870; ++year) {
    site.file("d/" + esgf("v1", "tas", fmt::format("{0}01-{0}12", year)));
  }
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf", testing_support::site_config(solr.port()) + "solr.timeout = 1\n");
  SolrFault every;
  every.times = 0;
  const HeldRequests held(solr, every);

  const ProcessResult run =
      site.ingest({"--batch-size", "2", "--in-flight", "8", "--commit", "end"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("timed out after 1 s without data"));
  // The server answers again: the held requests are handled; wait for that.
  held.release_and_await_answers();
  solr.clear_faults();
  EXPECT_LE(core_requests(solr, "files").updates.size() + core_requests(solr, "latest").updates.size(),
            8u);
  EXPECT_THAT(core_requests(solr, "files").commits, IsEmpty());
  EXPECT_THAT(core_requests(solr, "latest").commits, IsEmpty());
  EXPECT_THAT(solr.files("files"), IsEmpty());
  EXPECT_THAT(solr.files("latest"), IsEmpty());
}

TEST(Ingest, FailedEndCommitFailsTheDataset) {
  SolrServer solr;
  Site site(solr.port());
  const std::string relative = esgf("v1", "tas", "185001-185012");
  site.file("d/" + relative);
  site.datasets({{"d", "d", "cmip5"}});
  // The commit is refused on its only attempt (a 503 that passes is retried).
  site.write_config("orbalis.conf", testing_support::site_config(solr.port()) + "solr.retries = 0\n");
  solr.set_fault(testing_support::answering(
      "latest", "update", 503,
      "Error opening new searcher. exceeded limit of maxWarmingSearchers=2, try again later."));

  const ProcessResult run = site.ingest({"--commit", "end"});
  EXPECT_EQ(run.status, 1);
  const auto logged = log_events(run.out);
  ASSERT_EQ(logged.size(), 1u) << run.out;
  EXPECT_THAT(logged[0], HasSubstr("error committing to store cause=\"Solr returned non-ok status: "
                                   "503 Service Unavailable\\nError opening new searcher."));
  EXPECT_EQ(solr.files("files"), site.under({"d/" + relative}));
  EXPECT_THAT(solr.files("latest"), IsEmpty());
}

}  // namespace
