#include "tesmo/index/batch_sender.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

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
// it is woken by an answer, not by a clock. The answers are held for a
// quarter of a second after both requests have arrived, which would cost
// 250 wake-ups at a poll per millisecond.
TEST_F(BatchSenderTest, WaitingForRoomSleepsUntilAnAnswerArrives) {
  SolrFault updates;
  updates.handler = "update/json/docs";
  updates.times = 0;
  const testing_support::HeldRequests held(*server_, updates);
  const solr::Solr solr = connect();
  BatchSender batches(solr, 2, CommitMode::End);

  ASSERT_TRUE(batches.send("files", R"([{"file":"/data/a.nc"}])", 1, true));
  // The second request fills the sender: send() returns once either
  // answer has come, and not while both are held.
  std::atomic<bool> returned{false};
  bool sent = false;
  long switches = 0;
  std::thread worker([&] {
    const long before = thread_switches();
    sent = batches.send("files", R"([{"file":"/data/b.nc"}])", 1, true);
    switches = thread_switches() - before;
    returned = true;
  });
  held.await_arrived(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(returned);
  held.release();
  worker.join();
  ASSERT_TRUE(sent);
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
// The server holds the answer until the sender has gone.
TEST_F(BatchSenderTest, DestroyedWithARequestInFlight) {
  SolrFault update;
  update.handler = "update/json/docs";
  const testing_support::HeldRequests held(*server_, update);
  const solr::Solr solr = connect();
  auto gone = std::async(std::launch::async, [&] {
    BatchSender batches(solr, 4, CommitMode::Each);
    const bool sent = batches.send("files", R"([{"file":"/data/a.nc"}])", 1, true);
    held.await_arrived(1);
    return sent;
  });
  const bool returned = gone.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.release_and_await_answers();
  ASSERT_TRUE(returned) << "the destructor waited for the answer";
  EXPECT_TRUE(gone.get());
  // The client takes the late answer before this request's.
  const auto committed = solr.commit("files");
  EXPECT_TRUE(committed) << committed.error().message();
}

}  // namespace
}  // namespace tesmo::index
