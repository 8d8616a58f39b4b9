// End-to-end tests of interrupting `ingest` with SIGINT or SIGTERM while the
// server holds its batch: the run awaits the batch in flight (within
// solr.stop_grace), starts no other, commits what it sent, reports what was
// sent and exits with 128 + the signal. The signal comes once the held batch
// has reached the server, and the batch is let go once the run has taken
// the signal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "files.h"
#include "one_cpu.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::HeldRequests;
using testing_support::read_file;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SignalStep;
using testing_support::sent_files;
using testing_support::SolrServer;

constexpr const char* kFirstBatch = "flushing 2 documents in buffer to collection files";

// Holds every update of the files core at `solr` until released.
HeldRequests hold_updates(const SolrServer& solr) {
  testing_support::SolrFault updates;
  updates.core = "files";
  updates.handler = "update/json/docs";
  updates.times = 0;
  return HeldRequests(solr, updates);
}

// The steps that send `signal` while the first batch is held: once the run
// says it sends the batch and the batch has reached the server, the signal;
// once the run has taken it, the batch is let go.
std::vector<SignalStep> signal_while_held(const HeldRequests& held, int signal) {
  return {{kFirstBatch, 0, [&held] { held.await_arrived(1); }}, {"", signal, [&held] { held.release(); }}};
}

// A dataset "d" of ten files, sent in batches of two, configured after the
// tables `datasets_before`.
class Site : public testing_support::Site {
 public:
  explicit Site(const SolrServer& solr, const std::string& datasets_before = "")
      : testing_support::Site(solr.port()) {
    for (int i = 0; i < 10; ++i) {
      file(fmt::format("d/act/prod/INST/M{0}/exp/mon/atmos/tas/r1i1p1/tas_Amon_M{0}_exp_r1i1p1_1850-1899.nc",
                       i));
    }
    write_datasets(fmt::format("{}[d]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n", datasets_before,
                               data("d")));
  }

  ProcessResult run(std::vector<SignalStep> signals, std::vector<std::string> extra = {}) const {
    ProcessOptions options;
    options.args = {"-v"};
    options.signals = std::move(signals);
    extra.insert(extra.begin(), {"--batch-size", "2"});
    return ingest(extra, options);
  }
};

TEST(Interrupt, SigintAwaitsTheBatchInFlightAndReportsWhatWasSent) {
  SolrServer solr;
  Site site(solr);
  const HeldRequests held = hold_updates(solr);
  const std::string json = site.data("../report.json");
  const ProcessResult run = site.run(signal_while_held(held, SIGINT), {"--report-json", json});
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "interrupted\n");

  // The batch in flight was awaited and accepted; no other batch started,
  // none was sent twice, and the documents still buffered were dropped.
  const std::vector<std::string> sent = sent_files(solr, "files");
  ASSERT_EQ(sent.size(), 2u) << run.out;
  EXPECT_EQ(solr.files("files"), sent);
  EXPECT_EQ(solr.requests("latest"), 0u);
  EXPECT_THAT(run.out, HasSubstr("[d]\nsent    2\nskipped 0\ntook    "));
  EXPECT_THAT(run.out, HasSubstr("\ninterrupted\n\ntotal time took "));
  EXPECT_THAT(run.out, Not(HasSubstr("channel closed")));

  const auto report = nlohmann::json::parse(read_file(json));
  ASSERT_EQ(report["datasets"].size(), 1u);
  EXPECT_EQ(report["datasets"][0]["status"], "interrupted");
  EXPECT_EQ(report["datasets"][0]["sent"], 2);
  EXPECT_EQ(report["failed"], 0);
}

TEST(Interrupt, SigtermAfterAFailureWinsOverItsStatus) {
  SolrServer solr;
  Site site(solr, "[gone]\nroot_dir = \"/nonexistent/root\"\ndrs_format = \"cmor\"\n");
  const HeldRequests held = hold_updates(solr);
  // On one processor with a serial walk the datasets go one at a time, in
  // the order of the configuration: once d sends its first batch, gone has
  // failed. The signal comes while that batch is held.
  ProcessResult run;
  ASSERT_TRUE(testing_support::on_one_cpu(
      [&] { run = site.run(signal_while_held(held, SIGTERM), {"--walk-threads", "1"}); }));
  EXPECT_EQ(run.status, 143) << run.out << run.err;
  EXPECT_EQ(run.err, "Error: 1 of 2 datasets failed\ninterrupted\n");
  EXPECT_THAT(run.out, HasSubstr("dataset=\"gone\""));
  EXPECT_THAT(run.out, HasSubstr("[d]\nsent    2\n"));
  EXPECT_EQ(solr.files("files").size(), 2u);
}

// With --commit end, the commit of what was sent comes after the stop; a
// 503 of Solr's warming limit is retried once, so that the batch that was
// accepted is visible. The dataset is interrupted, not failed.
TEST(Interrupt, SigtermWhileTheLastCommitMeetsA503CommitsWhatWasSent) {
  SolrServer solr;
  Site site(solr);
  site.write_config("orbalis.conf", testing_support::site_config(solr.port()) + "solr.retry_wait = 1\n");
  const HeldRequests held = hold_updates(solr);
  solr.set_fault(testing_support::answering(
      "files", "update", 503,
      "Error opening new searcher. exceeded limit of maxWarmingSearchers=2, try again later."));
  const std::string json = site.data("../report.json");
  const ProcessResult run =
      site.run(signal_while_held(held, SIGTERM), {"--commit", "end", "--report-json", json});
  EXPECT_EQ(run.status, 143) << run.out << run.err;
  EXPECT_EQ(run.err, "interrupted\n");
  EXPECT_THAT(run.out, HasSubstr(" WARN tesmo::solr: commit request to "));
  EXPECT_THAT(run.out, HasSubstr("failed: HTTP/1.1 503 Service Unavailable; retrying in "));
  const std::vector<std::string> sent = sent_files(solr, "files");
  ASSERT_EQ(sent.size(), 2u) << run.out;
  EXPECT_EQ(solr.files("files"), sent);  // committed
  const auto report = nlohmann::json::parse(read_file(json));
  EXPECT_EQ(report["datasets"][0]["status"], "interrupted");
  EXPECT_EQ(report["datasets"][0]["sent"], 2);
}

// Every record file in `dir` with its inode and content: a record is
// replaced by renaming a new file over it.
std::map<std::string, std::pair<ino_t, std::string>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<ino_t, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".record") continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    files[entry.path().filename()] = {st.st_ino, read_file(entry.path())};
  }
  return files;
}

// A batch that the server holds far longer than solr.stop_grace: after
// SIGTERM the run gives it up once the grace is over (not after the
// server's minute or solr.timeout), writes its report and exits. Its
// incremental record stays as it was: the cores' counts are not taken anew.
TEST(Interrupt, SigtermWhileARequestIsFrozenEndsOnceTheGraceIsOver) {
  SolrServer solr;
  Site site(solr);
  site.write_config("orbalis.conf", testing_support::site_config(solr.port()) + "solr.stop_grace = 1\n");
  const std::string state = site.data("../state");
  ASSERT_EQ(site.run({}, {"--incremental", "--state-dir", state}).status, 0);
  const auto records = snapshot(state);
  ASSERT_FALSE(records.empty());
  // A new directory: whether the record is trusted or not, a batch goes.
  site.file("d/act/prod/INST/M10/exp/mon/atmos/tas/r1i1p1/tas_Amon_M10_exp_r1i1p1_1850-1899.nc");
  // Held until the test ends: only the grace ends the run.
  const HeldRequests held = hold_updates(solr);
  solr.clear_request_log();

  const std::string json = site.data("../report.json");
  const ProcessResult run =
      site.run({{"documents in buffer to collection files", 0, [&held] { held.await_arrived(1); }},
                {"", SIGTERM}},
               {"--incremental", "--state-dir", state, "--report-json", json});
  EXPECT_EQ(run.status, 143) << run.out << run.err;
  EXPECT_EQ(run.err, "interrupted\n");
  const auto report = nlohmann::json::parse(read_file(json));
  EXPECT_EQ(report["datasets"][0]["status"], "interrupted");
  EXPECT_EQ(report["datasets"][0]["sent"], 0);
  EXPECT_EQ(snapshot(state), records);
  const auto log = solr.request_log();
  const auto update = std::find_if(log.begin(), log.end(), [](const auto& r) {
    return r.handler == "update/json/docs";
  });
  ASSERT_NE(update, log.end());
  EXPECT_TRUE(std::none_of(update, log.end(), [](const auto& r) { return r.handler == "select"; }));
}

TEST(Interrupt, SecondSignalEndsTheProcessAtOnce) {
  SolrServer solr;
  Site site(solr);
  const HeldRequests held = hold_updates(solr);
  // Both signals come while the first batch is held; the second once the
  // run has taken the first.
  const ProcessResult run =
      site.run({{kFirstBatch, 0, [&held] { held.await_arrived(1); }}, {"", SIGINT}, {"", SIGINT}});
  EXPECT_EQ(run.signal, SIGINT) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("total time took")));
}

TEST(Interrupt, RunThatEndsUnsignalledIsNotInterrupted) {
  SolrServer solr;
  Site site(solr);
  const ProcessResult run = site.run({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("interrupted")));
  EXPECT_EQ(solr.files("files").size(), 10u);
  EXPECT_EQ(solr.files("latest").size(), 10u);
}

TEST(Interrupt, InterruptedDatasetRemovesNothing) {
  SolrServer solr;
  Site site(solr);
  ASSERT_EQ(site.run({}).status, 0);
  ASSERT_EQ(std::remove(site.data("d/act/prod/INST/M0/exp/mon/atmos/tas/r1i1p1/"
                                  "tas_Amon_M0_exp_r1i1p1_1850-1899.nc")
                            .c_str()),
            0);
  const HeldRequests held = hold_updates(solr);
  solr.clear_request_log();

  // The walk did not see the whole tree: neither pruning nor the removal of
  // superseded versions runs.
  const ProcessResult run = site.run(signal_while_held(held, SIGINT), {"--prune"});
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  for (const auto& request : solr.request_log()) {
    EXPECT_NE(request.handler, "select") << request.target;
    EXPECT_NE(request.handler, "update") << request.body;
  }
  EXPECT_EQ(solr.files("files").size(), 10u);
  EXPECT_EQ(solr.files("latest").size(), 10u);
}

}  // namespace
