#include "tesmo/engine/thread_cache.h"

#include <utility>

namespace tesmo::engine {

struct ThreadCache::Task::Done {
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;  // guarded by mu
};

void ThreadCache::Task::join() {
  {
    std::unique_lock<std::mutex> lock(done_->mu);
    done_->ended.wait(lock, [&] { return done_->done; });
  }
  done_.reset();
}

ThreadCache::~ThreadCache() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

ThreadCache::Task ThreadCache::start_function(std::function<void()> task) {
  auto done = std::make_shared<Task::Done>();
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    // Every queued task has a thread to take it: an idle one, or one
    // started for it.
    if (tasks_.size() >= idle_) threads_.emplace_back([this] { run(); });
    tasks_.push_back({std::move(task), done});
  }
  work_.notify_one();
  return Task(std::move(done));
}

void ThreadCache::run() {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  ++idle_;
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) break;  // stopping, with nothing left to run
    Queued queued = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    lock.unlock();
    queued.task();
    // What the task holds goes before its end is told, as a thread's does
    // before it can be joined.
    queued.task = nullptr;
    lock.lock();
    // Idle before the task's end is told: a task started once it is joined
    // takes this thread.
    ++idle_;
    {
      std::lock_guard<std::mutex> done_lock(queued.done->mu);
      queued.done->done = true;
    }
    queued.done->ended.notify_all();
  }
  --idle_;
}

}  // namespace tesmo::engine
