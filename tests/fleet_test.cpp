// Past one Solr node and one process: the nodes of solr.other_hosts, the
// retries of requests that failed for a reason that passes, a node that
// restarts during a run, and several processes that share one index.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::HeldRequests;
using testing_support::LoopbackPort;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SignalStep;
using testing_support::Site;
using testing_support::SolrFault;
using testing_support::SolrServer;
using testing_support::SolrServerOptions;
using testing_support::TempDir;

// `n` files of one CMIP5 dataset in ESGF form below data/{root}; their paths.
std::vector<std::string> esgf_files(const Site& site, const std::string& root, int n,
                                    const std::string& model = "MODEL") {
  std::vector<std::string> paths;
  for (int year = 1850; year < 1850 + n; ++year) {
    paths.push_back(site.file(fmt::format(
        "{0}/act/prod/INST/{1}/exp/mon/atmos/Amon/r1i1p1/v1/tas/tas_Amon_{1}_exp_r1i1p1_{2}01-{2}12.nc",
        root, model, year)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string config(uint16_t port, const std::string& extra = "") {
  return testing_support::site_config(port) + "solr.retry_wait = 1\n" + extra;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// solr.host is down: every request goes on to the next node, once the first
// has refused; the run succeeds there, and the first node is passed over
// for the rest of the run instead of being asked for every batch.
TEST(Fleet, ADownFirstNodeSendsTheRunToTheOtherHosts) {
  SolrServer live;
  const LoopbackPort down(LoopbackPort::Mode::Refusing);
  Site site(down.port());
  const auto files = esgf_files(site, "d", 12);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf",
                    config(down.port(), fmt::format("solr.other_hosts = 127.0.0.1:{} , [::1]:9\n",
                                                    live.port())));
  const ProcessResult run = site.ingest({"--batch-size", "5"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(live.files("files"), files);
  EXPECT_EQ(live.files("latest"), files);
  const std::string down_url = fmt::format("http://127.0.0.1:{}/", down.port());
  EXPECT_THAT(run.out, HasSubstr("update request to " + down_url + " failed: "));
  EXPECT_THAT(run.out, HasSubstr(fmt::format("retrying on http://127.0.0.1:{}/ (attempt 2 of 5)",
                                             live.port())));
  // Set aside after its first refusal: the other batches go straight on.
  EXPECT_EQ(count(run.out, "request to " + down_url + " failed"), 1u) << run.out;
}

// solr.host is down and the live node answers one batch 503: once both are
// set aside, the retry goes to the node whose set-aside ends first, chosen
// when the wait is over, so the run is never held on the dead node (which
// failed first and so comes back first, then fails again).
TEST(Fleet, ADeadFirstNodeAndOneBusyAnswerFromTheLiveOne) {
  SolrServer live;
  const LoopbackPort down(LoopbackPort::Mode::Refusing);
  Site site(down.port());
  const auto files = esgf_files(site, "d", 6);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf",
                    config(down.port(), fmt::format("solr.other_hosts = 127.0.0.1:{}\n", live.port())));
  SolrFault busy = testing_support::answering("files", "update/json/docs", 503, "\"warming\"");
  live.set_fault(busy);
  const ProcessResult run = site.ingest({"--batch-size", "3"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(live.files("files"), files);
  EXPECT_EQ(live.files("latest"), files);
  const std::string down_url = fmt::format("http://127.0.0.1:{}/", down.port());
  const std::string live_url = fmt::format("http://127.0.0.1:{}/", live.port());
  EXPECT_THAT(run.out, HasSubstr("update request to " + down_url + " failed: "));
  EXPECT_THAT(run.out, HasSubstr("update request to " + live_url +
                                 " failed: HTTP/1.1 503 Service Unavailable; retrying in "));
  // The dead node was tried once more after the wait, and then the live one.
  EXPECT_EQ(count(run.out, "request to " + down_url + " failed"), 2u) << run.out;
  EXPECT_EQ(count(run.out, "request to " + live_url + " failed"), 1u) << run.out;
}

// Answers that pass (a busy node's 503) are retried after a wait and nothing
// is lost; a refusal (400) is final at once, as are the answers of a node
// whose every attempt failed.
TEST(Fleet, TransientAnswersAreRetriedAndRefusalsAreNot) {
  SolrServer solr;
  Site site(solr.port());
  const auto files = esgf_files(site, "d", 6);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf", config(solr.port()));

  SolrFault busy;
  busy.core = "files";
  busy.handler = "update/json/docs";
  busy.times = 2;
  busy.status = 503;
  busy.body = "Error opening new searcher. exceeded limit of maxWarmingSearchers=2, try again later.";
  solr.set_fault(busy);
  const ProcessResult retried = site.ingest();
  ASSERT_EQ(retried.status, 0) << retried.out;
  EXPECT_EQ(solr.files("files"), files);
  EXPECT_EQ(count(retried.out, " WARN tesmo::solr: update request to "), 2u) << retried.out;
  EXPECT_THAT(retried.out, HasSubstr("503 Service Unavailable; retrying in "));
  EXPECT_THAT(retried.out, HasSubstr("(attempt 3 of 5)"));

  solr.clear("files");
  solr.clear("latest");
  solr.clear_request_log();
  solr.set_fault(testing_support::answering("files", "update/json/docs", 400, "bad document"));
  const ProcessResult refused = site.ingest();
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, Not(HasSubstr("retrying")));
  std::size_t updates = 0;
  for (const auto& r : solr.request_log()) updates += r.core == "files" && r.handler == "update/json/docs";
  EXPECT_EQ(updates, 1u);
  solr.clear_faults();
}

// A node that does not answer in time costs one timeout: with no other node
// the request is not sent to it again.
TEST(Fleet, AFrozenSingleNodeCostsOneTimeout) {
  SolrServer solr;
  Site site(solr.port());
  esgf_files(site, "d", 3);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf", config(solr.port(), "solr.timeout = 1\n"));
  SolrFault first;
  first.core = "files";
  first.handler = "update/json/docs";
  const HeldRequests held(solr, first);
  const ProcessResult run = site.ingest();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("timed out after 1 s without data"));
  EXPECT_THAT(run.out, Not(HasSubstr("retrying")));
  // The held request is handled once the server answers again.
  held.release_and_await_answers();
  std::size_t updates = 0;
  for (const auto& r : solr.request_log()) updates += r.core == "files" && r.handler == "update/json/docs";
  EXPECT_EQ(updates, 1u);
}

// SIGINT while a retry waits ends the wait and the run at once; the
// dataset was interrupted, not failed.
TEST(Fleet, AnInterruptEndsAWaitingRetryAtOnce) {
  SolrServer solr;
  Site site(solr.port());
  esgf_files(site, "d", 3);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf",
                    testing_support::site_config(solr.port()) + "solr.retry_wait = 60\n");
  SolrFault busy;
  busy.handler = "update/json/docs";
  busy.times = 0;
  busy.status = 503;
  solr.set_fault(busy);
  ProcessOptions options;
  options.signals = {SignalStep{"; retrying in ", SIGINT}};
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run = site.ingest({}, options);
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(run.err, "interrupted\n");
  EXPECT_THAT(run.out, HasSubstr("[d]\nsent    0\n"));
  EXPECT_THAT(run.out, HasSubstr("\ninterrupted\n\ntotal time took "));
  EXPECT_THAT(run.out, Not(HasSubstr("error while processing a DRS dataset")));
  solr.clear_faults();
}

// The only node stops during a run (with the default commit after every
// batch) and comes back on its index once the run has met its absence: the
// run retries until it answers and ends with every file in both cores.
TEST(Fleet, ANodeThatRestartsDuringARunLosesNothing) {
  TempDir index;
  SolrServerOptions options;
  options.index_dir = index.path();
  auto solr = std::make_unique<SolrServer>(options);
  const uint16_t port = solr->port();
  Site site(port);
  const auto files = esgf_files(site, "d", 40);
  site.datasets({{"d", "d", "cmip5"}});
  site.write_config("orbalis.conf", config(port, "solr.retries = 8\n"));
  // The first batch is held, so that the walk waits while the node goes.
  SolrFault held;
  held.core = "files";
  held.handler = "update/json/docs";
  held.name = "first";
  held.hold = true;
  solr->set_fault(held);

  std::promise<void> retrying;
  ProcessOptions watch;
  watch.signals = {SignalStep{"; retrying in ", 0, [&] { retrying.set_value(); }}};
  ProcessResult run;
  std::jthread runner([&] { run = site.ingest({"--batch-size", "4"}, watch); });
  solr->await_fault("first", 1);
  solr.reset();  // stopped while the first batch waits for its answer
  const bool met = retrying.get_future().wait_for(60s) == std::future_status::ready;
  options.port = port;
  solr = std::make_unique<SolrServer>(options);
  runner.join();

  ASSERT_TRUE(met) << run.out << run.err;
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("; retrying in "));
  EXPECT_EQ(solr->files("files"), files);
  EXPECT_EQ(solr->files("latest"), files);
}

// Four processes, one dataset each, into one index at once, committing at
// their ends while commits are slow (so that they overlap past Solr's limit
// of two and some are answered 503): every process succeeds, and the cores
// hold what one run over all four datasets gives.
TEST(Fleet, ConcurrentProcessesOfOneDatasetEachConverge) {
  SolrServerOptions options;
  options.warming_ms = 400;
  SolrServer shared(options);
  SolrServer single;
  Site site(shared.port());
  std::vector<testing_support::DatasetTable> tables;
  std::vector<std::string> names;
  for (const std::string name : {"EC-Earth3", "EC-Earth3-Veg", "EC-Earth3-Veg-LR", "MPI-ESM"}) {
    esgf_files(site, name, 5, name);
    names.push_back(name);
    tables.push_back({name, name, "cmip5"});
  }
  site.datasets(tables);
  site.write_config("orbalis.conf", config(shared.port()));

  std::vector<ProcessResult> runs(names.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < names.size(); ++i) {
      tasks.emplace_back([&, i] {
        runs[i] = site.ingest({"--dataset", names[i], "--commit", "end", "--batch-size", "2"});
      });
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].status, 0) << runs[i].out;

  site.write_config("orbalis.conf", config(single.port()));
  const ProcessResult all = site.ingest({"--commit", "end", "--batch-size", "2"});
  ASSERT_EQ(all.status, 0) << all.out;
  for (const char* core : {"files", "latest"}) {
    EXPECT_EQ(shared.files(core), single.files(core)) << core;
    EXPECT_EQ(shared.files(core).size(), 20u) << core;
  }
}

}  // namespace
