#pragma once
// Threads kept for the next task once their task is done.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmo::engine {

/// Runs every task on a thread of its own at once, as a new std::thread
/// would, but on a thread that an earlier task left idle when there is one:
/// a run of thousands of datasets starts as many threads as it has tasks
/// under way at once, not one per task. Starting a thread for every task
/// costs a stack, the allocator's cache of the new thread and, when the
/// thread ends, their release, which flushes the page tables of every
/// processor the run uses. A task may block for as long as it likes: no task
/// ever waits for another to end. Tasks must not throw. start() and join()
/// may be called from any thread; destroying the cache joins its threads,
/// after their tasks. Not copyable, not movable.
class ThreadCache {
 public:
  /// A started task, joinable once, as a std::thread is; dropped without a
  /// join, the task runs on regardless.
  class Task {
   public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    /// Not after join(), nor for a default-constructed task.
    bool joinable() const { return done_ != nullptr; }
    /// Waits until the task has returned.
    void join();

    struct Done;

   private:
    friend class ThreadCache;
    explicit Task(std::shared_ptr<Done> done) : done_(std::move(done)) {}
    std::shared_ptr<Done> done_;
  };

  ThreadCache() = default;
  ~ThreadCache();
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  /// Runs `task` (a callable without arguments, which may be move-only) on
  /// an idle thread, or on a new one when none is idle; throws what
  /// std::thread throws when it cannot start one (the task is then not run).
  /// The task and what it holds are destroyed on its thread before join()
  /// returns.
  template <class F>
  Task start(F task) {
    // A std::function holds only what can be copied.
    auto held = std::make_shared<F>(std::move(task));
    return start_function([held] { (*held)(); });
  }

 private:
  struct Queued {
    std::function<void()> task;
    std::shared_ptr<Task::Done> done;
  };
  Task start_function(std::function<void()> task);
  void run();

  std::mutex tasks_mu_;
  std::condition_variable work_;      // a task was queued, or the cache stops
  std::deque<Queued> tasks_;          // guarded by tasks_mu_
  unsigned idle_ = 0;                 // guarded by tasks_mu_: threads without a task
  bool stopping_ = false;             // guarded by tasks_mu_
  std::vector<std::thread> threads_;  // guarded by tasks_mu_
};

}  // namespace tesmo::engine
