#include "tesmo/index/batch_sender.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "shared_solr.h"
#include "solr_server.h"
#include "solr/solr.h"

namespace tesmo::index {
namespace {

using testing_support::SolrFault;

class BatchSenderTest : public testing_support::SharedSolrTest<BatchSenderTest> {
 protected:
  static solr::Solr connect() {
    auto solr = solr::Solr::create("127.0.0.1", server_->port(), std::nullopt);
    if (!solr) throw std::runtime_error(solr.error().message());
    return *solr;
  }
};

// The voluntary context switches of the calling thread so far.
long thread_switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// While every request in flight waits for its answer, the worker sleeps:
// it is woken by an answer, not by a clock. Two held answers of a second
// each would cost a thousand wake-ups at a poll per millisecond.
TEST_F(BatchSenderTest, WaitingForRoomSleepsUntilAnAnswerArrives) {
  SolrFault held;
  held.handler = "update/json/docs";
  held.times = 0;
  held.delay_ms = 1000;
  server_->set_fault(held);
  const solr::Solr solr = connect();
  BatchSender batches(solr, 2, CommitMode::End);

  ASSERT_TRUE(batches.send("files", R"([{"file":"/data/a.nc"}])", 1, true));
  const auto start = std::chrono::steady_clock::now();
  const long before = thread_switches();
  // The second request fills the sender: send() returns once either
  // answer has come.
  ASSERT_TRUE(batches.send("files", R"([{"file":"/data/b.nc"}])", 1, true));
  const long switches = thread_switches() - before;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_LE(switches, 20);

  batches.await_all();
  EXPECT_EQ(batches.sent(), 2u);
  EXPECT_FALSE(batches.update_error());
  server_->clear_faults();
}

// A failed update is known without waiting once its answer is in, stops
// every later batch, and is the failure of the earliest-started batch.
TEST_F(BatchSenderTest, AFailedBatchStopsTheOnesAfterIt) {
  server_->set_fault(testing_support::answering("files", "update/json/docs", 500, "boom"));
  const solr::Solr solr = connect();
  BatchSender batches(solr, 1, CommitMode::Each);
  ASSERT_TRUE(batches.send("files", R"([{"file":"/data/a.nc"}])", 1, true));
  EXPECT_TRUE(batches.failed());
  EXPECT_FALSE(batches.send("files", R"([{"file":"/data/b.nc"}])", 1, true));
  batches.await_all();
  ASSERT_TRUE(batches.update_error());
  EXPECT_EQ(batches.update_error()->message(), "error inserting into store");
  EXPECT_EQ(batches.sent(), 0u);
}

// A sender may go while a request is in flight (an exception unwinds the
// worker): its destructor does not wait, and the late answer lands safely.
TEST_F(BatchSenderTest, DestroyedWithARequestInFlight) {
  SolrFault held;
  held.handler = "update/json/docs";
  held.delay_ms = 3000;
  server_->set_fault(held);
  const solr::Solr solr = connect();
  const auto start = std::chrono::steady_clock::now();
  {
    BatchSender batches(solr, 4, CommitMode::Each);
    ASSERT_TRUE(batches.send("files", R"([{"file":"/data/a.nc"}])", 1, true));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  server_->clear_faults();
}

}  // namespace
}  // namespace tesmo::index
