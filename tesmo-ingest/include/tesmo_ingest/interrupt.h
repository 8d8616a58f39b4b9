#pragma once
// Clean interruption of a long run by SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include <base/unique_fd.h>

namespace tesmo_ingest {

/// While alive, SIGINT and SIGTERM do not end the process: the first one
/// asks the run to stop (stop_token()), and a second one ends the process at
/// once with the signal's default action. Construct it on the main thread
/// before any other thread starts: the two signals are blocked in the
/// constructing thread, and the threads it starts afterwards inherit that,
/// so that only the watching thread receives them. The destructor restores
/// the signal mask. With a `grace`, grace_token() is requested that long
/// after the first signal. Not copyable or movable.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::optional<std::chrono::milliseconds> grace = std::nullopt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  /// Stop is requested on the first signal.
  std::stop_token stop_token() const { return stop_.get_token(); }
  /// Stop is requested once the grace after the first signal is over.
  std::stop_token grace_token() const { return grace_over_.get_token(); }
  /// The first signal received (SIGINT or SIGTERM), 0 while none was.
  int signal() const { return signal_.load(); }

 private:
  void watch();

  const std::optional<std::chrono::milliseconds> grace_;
  std::stop_source stop_;
  std::stop_source grace_over_;
  std::atomic<int> signal_{0};
  std::atomic<bool> stopping_{false};  // set by the destructor before it wakes the watch
  tesmo::UniqueFd signal_fd_;
  tesmo::UniqueFd wake_fd_;  // an eventfd written by the destructor
  bool active_ = false;
  std::thread thread_;
};

}  // namespace tesmo_ingest
