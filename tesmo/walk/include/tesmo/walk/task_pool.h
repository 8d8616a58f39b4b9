#pragma once
// A fixed set of threads running tasks in the order they were queued.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmo::walk {

/// Tasks must not throw. Destroying the pool runs the tasks still queued and
/// joins the threads. submit() may be called from any thread. Not copyable,
/// not movable.
class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void run();

  std::mutex tasks_mu_;
  std::condition_variable work_;            // a task was queued, or the pool stops
  std::deque<std::function<void()>> tasks_;  // guarded by tasks_mu_
  bool stopping_ = false;                   // guarded by tasks_mu_
  std::vector<std::thread> threads_;
};

}  // namespace tesmo::walk
