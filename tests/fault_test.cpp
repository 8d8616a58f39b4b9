// End-to-end tests of tesmo-ingest under faults: a Solr service that is
// gone, fails, cuts its answers short or is slow; a data tree that changes
// while it is walked or is deeper and longer than usual; configuration files
// that are binary, not UTF-8 or enormous. Whatever happens, the program must
// not crash, must not lose or repeat documents of the datasets it reports,
// and must end as the run's rules say: failed datasets are logged and left
// out of the report, a broken configuration is "Error: ..." with status 1.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files.h"
#include "loopback_port.h"
#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"
#include "temp_dir.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::HeldRequests;
using testing_support::LoopbackPort;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReportCounts;
using testing_support::SolrCut;
using testing_support::SolrFault;
using testing_support::SolrServer;
using testing_support::TempDir;
using testing_support::error_events;
using testing_support::log_events;
using testing_support::sorted;
using testing_support::split_lines;

// Every dataset of these tests uses one custom layout: the directory levels
// named in `levels` (a single "model" level unless given) and file names
// "{variable}_{ensemble}.nc"; everything else comes from defaults.
constexpr const char* kDefaults =
    R"(defaults = { project = "p", product = "o", institute = "i", experiment = "e", )"
    R"(time_frequency = "mon", realm = "atmos", cmor_table = "Amon", model = "m" })";

// The site of these tests declares datasets of that one layout.
class Site : public testing_support::Site {
 public:
  using testing_support::Site::Site;
  // Datasets named after their root below data/, each with its number of
  // directory levels (the first named "model", the others "level").
  void layered_datasets(const std::vector<std::pair<std::string, int>>& entries) const {
    std::string toml;
    for (const auto& [name, levels] : entries) {
      std::string parts = "\"model\"";
      for (int i = 1; i < levels; ++i) parts += ", \"level\"";
      toml += fmt::format(
          "[{}]\nroot_dir = \"{}\"\ndrs_format = \"custom\"\nparts_dir = [{}]\n"
          "parts_file_name = [\"variable\", \"ensemble\"]\n{}\n",
          name, data(name), parts, kDefaults);
    }
    write_datasets(toml);
  }
  void datasets(const std::vector<std::string>& names) const {
    std::vector<std::pair<std::string, int>> entries;
    for (const auto& name : names) entries.emplace_back(name, 1);
    layered_datasets(entries);
  }

  // Permissions do not hold for root: `unprivileged` runs go through an
  // unprivileged user then.
  ProcessResult ingest(std::vector<std::string> extra = {}, bool unprivileged = false) const {
    return testing_support::Site::ingest(std::move(extra), {}, unprivileged);
  }
};

// The counts of the report, which ends the output with its total line.
std::map<std::string, ReportCounts> report(const std::string& out) {
  EXPECT_THAT(testing_support::report_text(out), EndsWith("\ntotal time took *\n")) << out;
  return testing_support::report_counts(out);
}

// The "file" values of the update requests to `core`, one entry per sending,
// with the dataset that sent it.
std::vector<std::pair<std::string, std::string>> sent_files_and_datasets(const SolrServer& solr,
                                                            const std::string& core) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& request : solr.request_log()) {
    if (request.core != core || request.handler != "update/json/docs") continue;
    for (const auto& doc : nlohmann::json::parse(request.body)) {
      files.emplace_back(doc.at("file").get<std::string>(), doc.at("dataset").get<std::string>());
    }
  }
  return files;
}

// Makes `count` files "v{k}_r1.nc" in data/{dataset}/m and returns their paths, sorted.
std::vector<std::string> make_files(const Site& site, const std::string& dataset, int count) {
  std::vector<std::string> paths;
  for (int k = 0; k < count; ++k) {
    paths.push_back(site.file(fmt::format("{}/m/v{}_r1.nc", dataset, k)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Datasets "a", "b" and "c" with that many files each (see make_files());
// returns the paths of each dataset's files.
std::map<std::string, std::vector<std::string>> abc_datasets(const Site& site, int a, int b, int c) {
  std::map<std::string, std::vector<std::string>> files = {
      {"a", make_files(site, "a", a)}, {"b", make_files(site, "b", b)}, {"c", make_files(site, "c", c)}};
  site.datasets({"a", "b", "c"});
  return files;
}

// A server that cannot be reached fails every dataset, and the run, and a
// delete, with the reason of the transport: one that refuses every
// connection once its retries are spent, one that never answers once the
// configured time has passed without a byte, one that never completes the
// handshake after the connect timeout.
TEST(FaultSolr, UnreachableOrSilentServerFailsEveryDatasetAndTheRun) {
  const std::string failed = "ERROR tesmo::drs::ingest: error while processing a DRS dataset: "
                             "error inserting into store";
  struct Case {
    LoopbackPort::Mode mode;
    const char* what;
    std::string config;  // further lines of orbalis.conf
    ::testing::Matcher<const std::string&> dataset_error;
    ::testing::Matcher<const std::string&> delete_error;
  };
  const Case cases[] = {
      {LoopbackPort::Mode::Refusing, "refusing", "",
       AllOf(StartsWith(failed), HasSubstr("error in request to Solr: ")),
       StartsWith("Error: error in request to Solr: ")},
      {LoopbackPort::Mode::Silent, "silent", "solr.timeout = 1\n",
       StartsWith(failed + " cause=\"error in request to Solr: timed out after 1 s without data\" dataset="),
       Eq("Error: error in request to Solr: timed out after 1 s without data\n")},
      {LoopbackPort::Mode::NoHandshake, "no handshake", "solr.connect_timeout = 1\n",
       StartsWith(failed + " cause=\"error in request to Solr: timed out after 1 s connecting\" dataset="),
       Eq("Error: error in request to Solr: timed out after 1 s connecting\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoopbackPort port(c.mode);
    Site site(port.port());
    // The ingest spends one retry of a refused connection, after the
    // shortest wait; the delete makes one attempt, so that no retry's
    // warning comes before its error.
    site.write_config("orbalis.conf", testing_support::site_config(port.port()) + c.config +
                                          "solr.retries = 1\nsolr.retry_wait = 1\n");
    abc_datasets(site, 2, 1, 3);

    const ProcessResult run = site.ingest();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: 3 of 3 datasets failed\n");
    const auto logged = error_events(run.out);
    ASSERT_EQ(logged.size(), 3u) << run.out;
    for (const auto& line : logged) EXPECT_THAT(line, c.dataset_error);
    EXPECT_THAT(report(run.out), IsEmpty());

    site.write_config("orbalis.conf",
                      testing_support::site_config(port.port()) + c.config + "solr.retries = 0\n");
    const ProcessResult del = site.run({"delete", "-y", "/data"});
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.out, "");
    EXPECT_THAT(del.err, c.delete_error);
  }
}

TEST(FaultSolr, ServerErrorOnTheThirdBatchFailsOnlyThatDataset) {
  SolrServer solr;
  Site site(solr.port());
  const auto files = abc_datasets(site, 6, 2, 2);
  SolrFault fault = testing_support::answering("files", "update/json/docs", 500,
                                               R"({"error":{"msg":"disk full","code":500}})");
  fault.nth = 3;
  solr.set_fault(fault);

  const ProcessResult run = site.ingest({"--batch-size", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 3 datasets failed\n");

  EXPECT_THAT(error_events(run.out),
              ElementsAre(HasSubstr("error while processing a DRS dataset: error inserting into "
                                    "store cause=\"Solr returned non-ok status: 500 Internal "
                                    "Server Error")))
      << run.out;
  // The datasets run at once, so any of them may have sent the third batch;
  // the one missing from the report did, and the others are complete.
  const auto reported = report(run.out);
  ASSERT_EQ(reported.size(), 2u) << run.out;
  std::string failed;
  std::vector<std::string> in_files;
  for (const auto& [name, paths] : files) {
    if (!reported.count(name)) {
      failed = name;
      continue;
    }
    EXPECT_EQ(reported.at(name), (ReportCounts{static_cast<int>(paths.size()), 0})) << name;
    in_files.insert(in_files.end(), paths.begin(), paths.end());
  }
  // A dataset has one batch in flight at a time and stops at the refused one,
  // so the refused batch is its last; the batches before it stay in the core.
  std::vector<std::string> batches;
  for (const auto& [file, dataset] : sent_files_and_datasets(solr, "files")) {
    if (dataset == failed) batches.push_back(file);
  }
  ASSERT_FALSE(batches.empty());
  EXPECT_LE(batches.size(), 3u) << "the refused batch was the third of all";
  in_files.insert(in_files.end(), batches.begin(), batches.end() - 1);
  EXPECT_EQ(solr.files("files"), sorted(in_files));
  const auto latest = solr.files("latest");
  for (const auto& [file, dataset] : sent_files_and_datasets(solr, "latest")) {
    EXPECT_TRUE(std::binary_search(latest.begin(), latest.end(), file)) << file;
  }
  for (const auto& [name, paths] : files) {
    if (name == failed) continue;
    for (const auto& p : paths) EXPECT_TRUE(std::binary_search(latest.begin(), latest.end(), p)) << p;
  }
}

// Checks a run of datasets "a", "b", "c" (two files each, batch size 1) in
// which some requests failed in transport: every reported dataset sent all
// its files exactly once to both cores, every other dataset has its error
// line, and the cores hold no file the program did not find.
void check_consistent(const SolrServer& solr, const ProcessResult& run,
                      const std::map<std::string, std::vector<std::string>>& files,
                      bool resent_allowed) {
  const auto reported = report(run.out);
  const std::size_t failed = files.size() - reported.size();
  EXPECT_EQ(run.status, failed == 0 ? 0 : 1) << run.err;
  EXPECT_EQ(run.err, failed == 0 ? std::string()
                                 : fmt::format("Error: {} of {} datasets failed\n", failed,
                                               files.size()));
  EXPECT_EQ(error_events(run.out).size(), files.size() - reported.size()) << run.out;
  for (const auto& line : error_events(run.out)) {
    EXPECT_THAT(line, HasSubstr("error while processing a DRS dataset: error inserting into store"));
  }
  std::set<std::string> all;
  for (const auto& [name, paths] : files) all.insert(paths.begin(), paths.end());
  for (const std::string core : {"files", "latest"}) {
    const auto stored = solr.files(core);
    for (const auto& f : stored) EXPECT_TRUE(all.count(f)) << core << " holds " << f;
    std::map<std::string, int> times;
    for (const auto& [file, dataset] : sent_files_and_datasets(solr, core)) ++times[file];
    for (const auto& [name, counts] : reported) {
      EXPECT_EQ(counts, (ReportCounts{static_cast<int>(files.at(name).size()), 0})) << name;
      for (const auto& p : files.at(name)) {
        EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), p)) << core << " lacks " << p;
        if (!resent_allowed) {
          EXPECT_EQ(times[p], 1) << p << " sent to " << core;
        }
      }
    }
  }
}

TEST(FaultSolr, ResponsesCutShortLoseAndRepeatNothing) {
  struct Case {
    SolrCut cut;
    const char* core;
    // libcurl sends a request again once when a reused connection gives no
    // answer at all; the document then reaches the core twice (replacing itself).
    bool resent_allowed;
  };
  const Case cases[] = {{SolrCut::InBody, "files", false},
                        {SolrCut::InHead, "latest", false},
                        {SolrCut::Immediately, "files", true},
                        {SolrCut::InStatusLine, "latest", true}};
  SolrServer solr;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cut " << static_cast<int>(c.cut) << " on " << c.core);
    solr.clear("files");
    solr.clear("latest");
    solr.clear_request_log();
    Site site(solr.port());
    // Each batch is sent once by the tool itself: what is repeated is libcurl's.
    site.write_config("orbalis.conf", testing_support::site_config(solr.port()) + "solr.retries = 0\n");
    const auto files = abc_datasets(site, 2, 2, 2);
    SolrFault fault;
    fault.core = c.core;
    fault.handler = "update/json/docs";
    fault.nth = 2;
    fault.cut = c.cut;
    solr.set_fault(fault);

    const ProcessResult run = site.ingest({"--batch-size", "1"});
    check_consistent(solr, run, files, c.resent_allowed);
    solr.clear_faults();
  }
}

// An update counts only when its answer is Solr's and arrives whole. From
// the second batch of the files core on, the server answers a login page,
// cuts every answer short, or answers without end: the dataset fails, and
// what it reports as sent is the first batch, which is stored. A body cut
// short once is sent again, and the run ends with everything stored.
TEST(FaultSolr, OkAnswersThatAreNotSolrsAreNotTakenForSuccess) {
  struct Case {
    const char* what;
    SolrFault fault;
    std::string cause;  // in the dataset's error; empty: the dataset succeeds
  };
  SolrFault login = testing_support::answering("files", "update/json/docs", 200,
                                               "<html><body>Sign in</body></html>");
  login.content_type = "text/html";
  SolrFault cut;
  cut.core = "files";
  cut.handler = "update/json/docs";
  cut.cut = SolrCut::InBody;
  SolrFault endless = testing_support::answering("files", "update/json/docs", 200, "{\"a\":[");
  endless.body_bytes = uint64_t{1} << 30;
  std::vector<Case> cases = {
      {"login page", login, "is not a Solr response: 200 OK with Content-Type text/html, 33 bytes "
                            "beginning \"<html><body>Sign in</body></html>\""},
      {"cut on every attempt", cut, "error in request to Solr: error reading response from url ("},
      {"without end", endless, "): the answer is larger than "},
      {"cut once", cut, ""},
  };
  for (Case& c : cases) {
    c.fault.nth = 2;
    c.fault.times = c.cause.empty() ? 1 : 0;
  }
  SolrServer solr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    solr.clear("files");
    solr.clear("latest");
    solr.clear_faults();
    solr.clear_request_log();
    Site site(solr.port());
    site.write_config("orbalis.conf", testing_support::site_config(solr.port()) +
                                          "solr.retries = 1\nsolr.retry_wait = 1\n");
    const std::vector<std::string> files = make_files(site, "d", 6);
    site.datasets({"d"});
    solr.set_fault(c.fault);
    const std::string json = site.data("../report.json");
    const ProcessResult run = site.ingest({"--batch-size", "2", "--report-json", json});
    const auto reported = nlohmann::json::parse(testing_support::read_file(json))["datasets"][0];
    const std::vector<std::string> stored = solr.files("files");
    if (c.cause.empty()) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(reported["sent"], 6);
      EXPECT_EQ(stored, files);
      EXPECT_EQ(solr.files("latest"), files);
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(reported["status"], "failed");
    EXPECT_THAT(reported["causes"][0].get<std::string>(), HasSubstr(c.cause));
    // Only the first batch was taken, and it is stored.
    ASSERT_EQ(reported["sent"], 2) << run.out;
    const auto first = sent_files_and_datasets(solr, "files");
    ASSERT_GE(first.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), first[i].first)) << first[i].first;
    }
  }
}

// A server slow to answer some requests: the first two are held until two
// of the others have been answered, so that their answers come late and out
// of order.
TEST(FaultSolr, SlowServerLosesAndRepeatsNothing) {
  SolrServer solr;
  Site site(solr.port());
  const auto files = abc_datasets(site, 2, 2, 2);
  // Each dataset sends one batch to each core, one after the other, and the
  // datasets run at once: the two held are of two datasets, and the third
  // goes on.
  ProcessResult run;
  std::jthread runner;
  SolrFault first_two;
  first_two.times = 2;
  const HeldRequests held(solr, first_two);
  SolrFault others;
  others.nth = 3;
  others.times = 0;
  others.name = "others";
  solr.set_fault(others);
  runner = std::jthread([&] { run = site.ingest(); });
  held.await_arrived(2);
  solr.await_fault("others", 2, 2);
  held.release();
  runner.join();

  check_consistent(solr, run, files, false);
  EXPECT_EQ(report(run.out).size(), 3u) << run.out;
  EXPECT_THAT(log_events(run.out), IsEmpty());
}

// Runs `ingest` on a thread while `change` mutates the tree once the first
// batch has reached the server, which holds it until the change is made, so
// that the walk stands still behind its full queue.
ProcessResult ingest_while(const SolrServer& solr, const Site& site, std::vector<std::string> args,
                           bool unprivileged, const std::function<void()>& change) {
  std::atomic<bool> done{false};
  ProcessResult run;
  std::jthread runner;
  SolrFault first;
  first.core = "files";
  first.handler = "update/json/docs";
  // Declared after the runner: should a wait fail, the batch is released
  // before the runner is joined.
  const HeldRequests held(solr, first);
  runner = std::jthread([&] {
    run = site.ingest(std::move(args), unprivileged);
    done = true;
  });
  held.await_arrived(1);
  EXPECT_FALSE(done) << "the run ended while its first batch was held";
  change();
  held.release();
  runner.join();
  return run;
}

TEST(FaultTree, DirectoriesDeletedOrLockedDuringTheWalkAreSkipped) {
  SolrServer solr;
  Site site(solr.port());
  // 30 directories d00..d29 of 10 files each; they are walked from d29 down.
  for (int d = 0; d < 30; ++d) {
    for (int k = 0; k < 10; ++k) site.file(fmt::format("big/d{:02}/v{}_r1.nc", d, k));
  }
  site.datasets({"big"});
  // The first flush comes after 10 files; by then the walk is at most 100
  // results (about nine directories) ahead and waits, so d00..d12 are still
  // to come when they change: d00..d09 vanish, d10 is locked, d11 loses half
  // its files (before it is read, so they are just not there).
  const auto change = [&] {
    for (int d = 0; d < 10; ++d) std::filesystem::remove_all(site.data(fmt::format("big/d{:02}", d)));
    ::chmod(site.data("big/d10").c_str(), 0);
    for (int k = 0; k < 5; ++k) std::filesystem::remove(site.data(fmt::format("big/d11/v{}_r1.nc", k)));
  };
  // The serial walk: the parallel one reads the whole tree ahead before the
  // first batch is answered (see the next test).
  const ProcessResult run =
      ingest_while(solr, site, {"--batch-size", "10", "--walk-threads", "1"}, true, change);
  ::chmod(site.data("big/d10").c_str(), 0755);

  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected_events;
  for (int d = 10; d >= 0; --d) {
    expected_events.push_back(" WARN tesmo::drs::ingest: cannot read directory, skipping: " +
                              site.data(fmt::format("big/d{:02}", d)) + " cause=\"" +
                              (d == 10 ? "Permission denied (os error 13)"
                                       : "No such file or directory (os error 2)") +
                              "\"");
  }
  EXPECT_EQ(log_events(run.out), expected_events);
  EXPECT_EQ(report(run.out), (std::map<std::string, ReportCounts>{{"big", {185, 11}}})) << run.out;
  std::vector<std::string> expected_files;
  for (int d = 11; d < 30; ++d) {
    for (int k = d == 11 ? 5 : 0; k < 10; ++k) {
      expected_files.push_back(site.data(fmt::format("big/d{:02}/v{}_r1.nc", d, k)));
    }
  }
  EXPECT_EQ(solr.files("files"), sorted(expected_files));
  EXPECT_EQ(solr.files("latest"), sorted(expected_files));
}

// With the walk reading ahead, the changes may come before or after the
// directories are read: whatever existed throughout is sent, nothing else.
TEST(FaultTree, TreeChangingDuringTheParallelWalkLosesNothingStable) {
  SolrServer solr;
  Site site(solr.port());
  std::vector<std::string> all;
  for (int d = 0; d < 30; ++d) {
    for (int k = 0; k < 10; ++k) all.push_back(site.file(fmt::format("big/d{:02}/v{}_r1.nc", d, k)));
  }
  site.datasets({"big"});
  const auto change = [&] {
    for (int d = 0; d < 10; ++d) std::filesystem::remove_all(site.data(fmt::format("big/d{:02}", d)));
    ::chmod(site.data("big/d10").c_str(), 0);
  };
  const ProcessResult run = ingest_while(solr, site, {"--batch-size", "10"}, true, change);
  ::chmod(site.data("big/d10").c_str(), 0755);

  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> indexed = solr.files("files");
  for (const std::string& file : all) {
    if (file < site.data("big/d11")) continue;  // d00 to d10 changed
    EXPECT_TRUE(std::binary_search(indexed.begin(), indexed.end(), file)) << file;
  }
  for (const std::string& file : indexed) {
    EXPECT_TRUE(std::find(all.begin(), all.end(), file) != all.end()) << file;
  }
  const auto counts = report(run.out);
  ASSERT_EQ(counts.size(), 1u) << run.out;
  EXPECT_EQ(static_cast<std::size_t>(counts.at("big").sent), indexed.size()) << run.out;
}

TEST(FaultTree, LinksAndNamesThatCannotBeFollowed) {
  SolrServer solr;
  Site site(solr.port());
  // A directory whose name is not UTF-8: each file below it is skipped.
  site.file("bytes/m/v0_r1.nc");
  site.file("bytes/m\xff/v0_r1.nc");
  site.file("bytes/m\xff/v1_r1.nc");
  // A link to nothing is skipped as broken; a link to itself, which cannot
  // be resolved at all, as a loop.
  site.file("broken/m/v0_r1.nc");
  ASSERT_EQ(::symlink("gone.nc", site.data("broken/m/v1_r1.nc").c_str()), 0);
  site.file("selfish/m/v0_r1.nc");
  ASSERT_EQ(::symlink("v1_r1.nc", site.data("selfish/m/v1_r1.nc").c_str()), 0);
  site.datasets({"bytes", "broken", "selfish"});

  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(report(run.out), (std::map<std::string, ReportCounts>{
                                 {"bytes", {1, 2}}, {"broken", {1, 1}}, {"selfish", {1, 1}}}))
      << run.out;
  const auto logged = log_events(run.out);
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& e) {
              return e.find("not a valid drs file, has non UTF8 characters in path") != std::string::npos;
            }), 2);
  EXPECT_THAT(logged, ::testing::Contains(" WARN tesmo::drs::ingest: found broken file, skipping: " +
                                          site.data("broken/m/v1_r1.nc") +
                                          " cause=\"No such file or directory (os error 2)\""));
  EXPECT_THAT(logged, ::testing::Contains(" WARN tesmo::drs::ingest: File system loop found: " +
                                          site.data("selfish/m/v1_r1.nc") +
                                          " cannot be resolved cause=\"Too many levels of "
                                          "symbolic links (os error 40)\""));
  EXPECT_EQ(solr.files("files"), sorted({site.data("bytes/m/v0_r1.nc"),
                                         site.data("broken/m/v0_r1.nc"),
                                         site.data("selfish/m/v0_r1.nc")}));
}

// Creates directories `name` `depth` times below `base`, going down with
// openat so that paths longer than PATH_MAX can be built, and an empty file
// `file` at the bottom.
void make_deep(const std::string& base, const std::string& name, int depth, const std::string& file) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << "level " << i;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int f = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(fd);
}

// Removes the entry `name` of the directory `parent` with everything below
// it, naming each entry relative to its directory, so that trees whose paths
// exceed PATH_MAX (which std::filesystem cannot remove) go as well.
void remove_at(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view n = entry->d_name;
      if (n != "." && n != "..") entries.emplace_back(n);
    }
    for (const auto& entry : entries) remove_at(::dirfd(dir), entry.c_str());
    ::closedir(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name, 0);
  }
}

struct RemoveDeep {
  std::string path;
  ~RemoveDeep() { remove_at(AT_FDCWD, path.c_str()); }
};

// A name holding an OSC sequence (which retitles and clears the reader's
// terminal) or a line feed (which forges a log line) is shown escaped in a
// skip warning and in a failure message; the document keeps it as it is.
TEST(FaultTree, ControlCharactersInNamesAreShownEscaped) {
  SolrServer solr;
  Site site(solr.port());
  const std::string osc = "\x1b]0;owned\x07";
  const std::string good = site.file("ok/" + osc + "m/tas_r1.nc");
  site.file("ok/m/refused" + osc + ".txt");
  site.file("ok/m/line\nERROR forged.txt");
  // A root whose name holds a line feed and the OSC sequence, and is gone.
  site.write_datasets(fmt::format(
      "[ok]\nroot_dir = \"{}\"\ndrs_format = \"custom\"\nparts_dir = [\"model\"]\n"
      "parts_file_name = [\"variable\", \"ensemble\"]\n{}\n"
      "[gone]\nroot_dir = \"{}\\n\\u001b]0;owned\\u0007\"\ndrs_format = \"cmor\"\n",
      site.data("ok"), kDefaults, site.data("gone")));
  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 1) << run.err;
  // Every line of the output is a log line or a line of the report: no
  // escape reaches the terminal, no name starts a line of its own.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nERROR forged"), std::string::npos) << run.out;
  EXPECT_THAT(run.out, HasSubstr(site.data("ok/m/refused") + "\\u{1b}]0;owned\\u{7}.txt not a valid drs file"));
  EXPECT_THAT(run.out, HasSubstr(site.data("ok/m/line") + "\\nERROR forged.txt not a valid drs file"));
  EXPECT_THAT(error_events(run.out),
              ElementsAre(HasSubstr("IO error for operation on " + site.data("gone") +
                                    "\\n\\u{1b}]0;owned\\u{7}: No such file or directory")));
  EXPECT_EQ(solr.files("files"), std::vector<std::string>{good});
}

TEST(FaultTree, DeepTreesAndLongNames) {
  SolrServer solr;
  Site site(solr.port());
  // 50 levels, five times the walker's limit of open directory handles.
  std::filesystem::create_directories(site.data("deep"));
  make_deep(site.data("deep"), "x", 50, "tas_r1.nc");
  // A file name of the longest length a name may have.
  const std::string long_name = "tas_" + std::string(NAME_MAX - 7, 'r') + ".nc";
  site.file("long/m/" + long_name);
  // Beside a file of the layout, a path longer than PATH_MAX: the directory
  // that passes the limit can be neither read nor named, and is skipped.
  site.file("endless/m/tas_r1.nc");
  const std::string level(200, 'y');
  const RemoveDeep remove_endless{site.data("endless")};
  make_deep(site.data("endless"), level, 25, "tas_r1.nc");
  std::string too_long = site.data("endless");
  while (too_long.size() < PATH_MAX) too_long += "/" + level;
  site.file("fine/m/tas_r1.nc");

  site.layered_datasets({{"deep", 50}, {"long", 1}, {"endless", 1}, {"fine", 1}});

  const ProcessResult run = site.ingest();

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(report(run.out),
            (std::map<std::string, ReportCounts>{
                {"deep", {1, 0}}, {"long", {1, 0}}, {"endless", {1, 1}}, {"fine", {1, 0}}}))
      << run.out;
  EXPECT_THAT(log_events(run.out),
              ElementsAre(" WARN tesmo::drs::ingest: found broken file, skipping: " + too_long +
                          " cause=\"File name too long (os error 36)\""));
  std::string deep_file = site.data("deep");
  for (int i = 0; i < 50; ++i) deep_file += "/x";
  EXPECT_EQ(solr.files("files"),
            sorted({deep_file + "/tas_r1.nc", site.data("endless/m/tas_r1.nc"),
                    site.data("fine/m/tas_r1.nc"), site.data("long/m/" + long_name)}));
}

// A configuration directory with the two files given (nullptr: the default
// one that works, with no datasets).
class ConfigDir {
 public:
  ConfigDir(const std::string* site, const std::string* drs) {
    dir_.write("orbalis.conf", site != nullptr ? *site : "[orbalis]\nsolr.host = h\nsolr.core = c\n");
    dir_.write("drs_config.toml", drs != nullptr ? *drs : "");
  }
  std::string sub(std::string_view name) const { return dir_.sub(name); }
  std::string write(std::string_view name, std::string_view content) const {
    return dir_.write(name, content);
  }
  ProcessResult ingest() const { return testing_support::run_with_config(dir_.path(), {"ingest"}); }

 private:
  TempDir dir_;
};

TEST(FaultConfig, BinaryAndNonUtf8FilesAreClearErrors) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string site;  // empty: the working default
    std::string drs;
    std::string expected;  // the whole standard error; "{site}" and "{drs}" stand for the paths
  };
  const std::string binary = "\x7f" "ELF\x02\x01\x01\x00\x00\x00\xff\xfe\x80\x90"s;
  const std::vector<Case> cases = {
      {"binary INI", binary, "", "Error: couldn't read {site}: stream did not contain valid UTF-8\n"},
      {"INI of control characters", "\x00\x01\x02\n\x1b[orbalis]\n"s, "",
       "Error: tesmo config missing required solr.host\n  in {site}\n"},
      {"empty INI", "\n", "", "Error: tesmo config missing required solr.host\n  in {site}\n"},
      {"Latin-1 TOML", "", "[caf\xe9]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\n",
       "Error: stream did not contain valid UTF-8\n  in {drs}\n"},
      {"binary TOML that is valid UTF-8", "", "\x7f" "ELF\x02\x01\x01\x00\x00\x00\x03\x00"s, ""},
      {"TOML with a NUL", "", "[a]\nroot_dir = \"/x\x00\"\ndrs_format = \"cmor\"\n"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigDir dir(c.site.empty() ? nullptr : &c.site, &c.drs);
    const ProcessResult run = dir.ingest();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "");
    if (c.expected.empty()) {
      EXPECT_THAT(run.err, StartsWith("Error: "));
      EXPECT_LT(run.err.size(), 1000u) << run.err;
    } else {
      std::string expected = c.expected;
      if (auto at = expected.find("{site}"); at != std::string::npos) {
        expected.replace(at, 6, dir.sub("orbalis.conf"));
      }
      if (auto at = expected.find("{drs}"); at != std::string::npos) {
        expected.replace(at, 5, dir.sub("drs_config.toml"));
      }
      EXPECT_EQ(run.err, expected);
    }
  }
}

// A key or table header of 100,000 levels is refused before the reader
// recurses into it (which overflowed the stack); 256 levels are a key like
// any other, and dots inside quoted keys, strings and comments do not count.
TEST(FaultConfig, DeeplyDottedKeysAndHeadersAreRefused) {
  const auto dotted = [](std::size_t levels) {
    std::string key = "a";
    for (std::size_t i = 1; i < levels; ++i) key += ".x";
    return key;
  };
  struct Case {
    const char* what;
    std::string drs;
    bool refused;
  };
  const std::string dots(3000, '.');
  const std::string fine_strings = "# a.b.c" + dots + "\n\"" + dots + "\" = 1\n" + "s = '''" +
                                   dots + "\n" + dots + "'''\n";
  const std::vector<Case> cases = {
      {"dotted key", "[d]\n" + dotted(100000) + " = 1\n", true},
      {"table header", "[" + dotted(100000) + "]\n", true},
      {"array of tables", "[[" + dotted(100000) + "]]\n", true},
      {"inline table", "t = { " + dotted(100000) + " = 1 }\n", true},
      {"256 levels", dotted(256) + " = 1\n", false},
      {"dots in strings and comments", fine_strings, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigDir dir(nullptr, &c.drs);
    const ProcessResult run = dir.ingest();
    EXPECT_EQ(run.status, 1) << run.err;
    if (c.refused) {
      EXPECT_THAT(run.err, StartsWith("Error: TOML parse error at line "));
      EXPECT_THAT(run.err, HasSubstr(": a key or table header of more than 256 levels\n  in " +
                                     dir.sub("drs_config.toml") + ", line "));
    } else {
      // Read as TOML: these are no datasets, which the builder refuses.
      EXPECT_THAT(run.err, Not(HasSubstr("more than 256 levels")));
    }
  }
}

// A configuration file, or a file that a key names, that is a FIFO nobody
// writes to would block the run for ever at its opening, and a device such
// as /dev/zero would be read until memory runs out: each is refused at once
// with a message that names it (a hang shows as the test's time-out).
TEST(FaultConfig, FilesThatAreNotRegularAreRefused) {
  const std::string site =
      "[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.username = u\nsolr.password_file = pw\n"
      "solr.ca_file = ca.pem\n";
  struct Case {
    const char* file;
    std::string expected;  // {file}, {site} and {type} stand for the file, orbalis.conf and its type
  };
  const std::vector<Case> cases = {
      {"orbalis.conf", "Error: {file} is not a regular file but {type}\n"},
      {"drs_config.toml", "Error: {file} is not a regular file but {type}\n"},
      {"pw",
       "Error: tesmo config solr.password_file value is invalid: {file} is not a regular file but "
       "{type}\n  in {site}, line 5\n"},
      {"ca.pem",
       "Error: tesmo config solr.ca_file value is invalid: {file} is not a regular file but "
       "{type}\n  in {site}, line 6\n"},
  };
  for (const Case& c : cases) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (fifo ? " as a FIFO" : " as /dev/zero"));
      const ConfigDir dir(&site, nullptr);
      ::chmod(dir.write("pw", "secret\n").c_str(), 0600);
      dir.write("ca.pem", "PEM\n");
      const std::string path = dir.sub(c.file);
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0);
      const ProcessResult run = dir.ingest();
      std::string expected = c.expected;
      for (const auto& [name, value] :
           {std::pair<std::string, std::string>{"{file}", path},
            {"{site}", dir.sub("orbalis.conf")},
            {"{type}", fifo ? "a FIFO" : "a character device"}}) {
        for (std::size_t at; (at = expected.find(name)) != std::string::npos;) {
          expected.replace(at, name.size(), value);
        }
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, expected);
    }
  }
}

// An empty configuration does nothing and succeeds, and says that it
// configures nothing.
TEST(FaultConfig, EmptyTomlHasNoDatasets) {
  const ConfigDir dir(nullptr, nullptr);
  const ProcessResult run = dir.ingest();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(split_lines(run.out),
              ElementsAre(HasSubstr(" WARN tesmo_ingest::config: " + dir.sub("drs_config.toml") +
                                    " configures no dataset: there is nothing to walk"),
                          StartsWith("total time took ")));
}

TEST(FaultConfig, LinesOfAHundredMegabytes) {
  const std::string huge(100u << 20, 'x');
  struct Case {
    const char* what;
    std::string site;
    std::string drs;
    bool valid;
  };
  const std::string site = "[orbalis]\nsolr.host = h\nsolr.core = c\n";
  const TempDir root;  // an empty dataset: nothing to send, nothing fails
  const std::vector<Case> cases = {
      {"INI comment", site + "# " + huge + "\n", "", true},
      {"TOML comment", site, "# " + huge + "\n", true},
      {"TOML string value ignored", site, "[a]\nroot_dir = \"" + root.path() + "\"\ndrs_format = \"cmor\"\nnote = \"" +
                                              huge + "\"\n", true},
      {"INI header without its bracket", "[" + huge + "\n" + site, "", false},
      {"TOML bare word", site, huge + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigDir dir(&c.site, &c.drs);
    // Pathological slowness shows as the test's time-out.
    const ProcessResult run = dir.ingest();
    if (c.valid) {
      EXPECT_EQ(run.status, 0) << run.err.substr(0, 1000);
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.out, HasSubstr("total time took ")) << run.out.substr(0, 1000);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.err, StartsWith("Error: "));
      // A clear message names the place, it does not repeat the line.
      EXPECT_LT(run.err.size(), 1000u) << run.err.substr(0, 1000);
    }
  }
}

}  // namespace
