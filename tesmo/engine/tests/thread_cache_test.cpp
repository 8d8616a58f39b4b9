// The threads of the walk feeds: every task at once, on a thread that an
// earlier task left when there is one, and nothing of a task left once it
// is joined.

#include "tesmo/engine/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tesmo::engine {
namespace {

using namespace std::chrono_literals;

// Tasks that wait for one another all run: none waits for a thread that
// another task holds.
TEST(ThreadCache, TasksThatBlockAllRunAtOnce) {
  constexpr int kTasks = 12;
  std::mutex mu;
  std::condition_variable all_started;
  int started = 0;
  bool met = true;
  ThreadCache cache;
  std::vector<ThreadCache::Task> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(cache.start([&] {
      std::unique_lock<std::mutex> lock(mu);
      ++started;
      all_started.notify_all();
      if (!all_started.wait_for(lock, 60s, [&] { return started == kTasks; })) met = false;
    }));
  }
  for (ThreadCache::Task& task : tasks) task.join();
  EXPECT_EQ(started, kTasks);
  EXPECT_TRUE(met);
}

// One task after another, each started once the one before was joined,
// all run on one thread; a task and what it holds are gone when join()
// returns, as a thread's are.
TEST(ThreadCache, ATaskStartedAfterAJoinTakesTheIdleThread) {
  ThreadCache cache;
  std::set<std::thread::id> threads;
  auto held = std::make_shared<int>(0);
  for (int i = 0; i < 50; ++i) {
    ThreadCache::Task task = cache.start([&threads, held] { threads.insert(std::this_thread::get_id()); });
    ASSERT_TRUE(task.joinable());
    task.join();
    EXPECT_FALSE(task.joinable());
    EXPECT_EQ(held.use_count(), 1) << "task " << i;
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A task that can only be moved runs; the cache's destruction waits for a
// task that was never joined, which ends only once the cache goes.
TEST(ThreadCache, MoveOnlyTasksAndDestructionAfterTheirEnd) {
  bool ran = false;
  std::atomic<bool> leaving{false};
  {
    ThreadCache cache;
    auto flag = std::make_unique<bool*>(&ran);
    cache.start([flag = std::move(flag), &leaving] {
      while (!leaving.load()) std::this_thread::yield();
      **flag = true;
    });
    leaving.store(true);
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tesmo::engine
