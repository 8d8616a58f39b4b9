/*
 * Checks the bounded channel with one sending thread and the test's thread at the receiving end.
 * Each test drives one way a transfer can end: the sender closes after a long run of values, the
 * receiver closes while the sender is blocked, or the sender closes after two values.
 */
#include "tesmo/walk/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tesmo::walk {
namespace {

TEST(BoundedChannel, DeliversEveryValueInOrderThenTheEnd) {
  for (std::size_t capacity : {1u, 2u, 7u, 100u}) {
    BoundedChannel<int> channel(capacity);
    std::thread sender([&] {
      for (int i = 0; i < 5000; ++i) ASSERT_TRUE(channel.send(i));
      channel.close_send();
    });
    std::vector<int> received;
    while (auto value = channel.recv()) received.push_back(*value);
    sender.join();
    ASSERT_EQ(received.size(), 5000u) << "capacity " << capacity;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
  }
}

TEST(BoundedChannel, SenderBlocksWhenFullAndFailsOnceTheReceiverHasGone) {
  BoundedChannel<int> channel(100);
  std::atomic<int> sent{0};
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) {
      if (!channel.send(i)) {
        failed = true;
        return;
      }
      ++sent;
    }
  });
  // With nobody receiving, the sender stops at the capacity.
  for (int i = 0; i < 200 && sent < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a sender that wrongly ran past the capacity time to do so; a check right at 100 could
  // miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sent.load(), 100);
  channel.close_recv();
  sender.join();
  EXPECT_TRUE(failed);
  // The send of value 100 was the blocked one: it returned false and was not counted.
  EXPECT_EQ(sent.load(), 100);
}

TEST(BoundedChannel, ReceiverSeesAFewValuesWhenTheSenderClosesEarly) {
  BoundedChannel<int> channel(100);
  std::thread sender([&] {
    channel.send(1);
    channel.send(2);
    channel.close_send();
  });
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.recv(), 2);
  // Closing the sending end keeps what is queued, so the end shows only after both values.
  EXPECT_EQ(channel.recv(), std::nullopt);
  sender.join();
}

}  // namespace
}  // namespace tesmo::walk
