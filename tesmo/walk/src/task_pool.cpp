/*
 * Runs submitted tasks on a fixed set of threads, which take them in order of submission from one
 * queue under `tasks_mu_`. Destruction lets the queue drain before it joins.
 */
#include "tesmo/walk/task_pool.h"

#include <algorithm>
#include <utility>

namespace tesmo::walk {

TaskPool::TaskPool(unsigned threads) {
  try {
    // If starting a thread throws, the destructor will not run, so those already started are
    // stopped and joined below.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { run(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(tasks_mu_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    tasks_.push_back(std::move(task));
  }
  work_.notify_one();
}

void TaskPool::run() {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked while the task runs, so that other threads can take work and the task itself can
    // submit more.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tesmo::walk
