#pragma once
// A bounded queue between one producing and one consuming thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tesmo::drs {

/// Holds at most `capacity` values. send() blocks while the queue is full,
/// recv() while it is empty. To keep the two threads from waking each other
/// for every value, a blocked side resumes only when the queue is half empty
/// (sender) or half full (receiver), or when the other side closes. Either
/// side may close it: after close_send() the receiver drains what is queued
/// and then sees the end; after close_recv() every send fails at once (a
/// blocked sender wakes up). All members may be called from any thread.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity),
        low_water_(capacity_ / 2),
        high_water_(capacity_ - low_water_) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  /// False when the receiving side has gone; `value` is then dropped.
  bool send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!recv_closed_ && queue_.size() >= capacity_) {
      ++senders_waiting_;
      not_full_.wait(lock, [&] { return recv_closed_ || queue_.size() <= low_water_; });
      --senders_waiting_;
    }
    if (recv_closed_) return false;
    queue_.push_back(std::move(value));
    // A waiting receiver is woken once half the room is used (or when the
    // sender closes), not for every value: one wake-up then carries a run of
    // values instead of one.
    if (receivers_waiting_ > 0 && queue_.size() >= high_water_) not_empty_.notify_one();
    return true;
  }

  /// The next value, or nullopt once the sender has closed and the queue is
  /// drained, or once close_recv() has been called.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.empty() && !send_closed_ && !recv_closed_) {
      ++receivers_waiting_;
      not_empty_.wait(lock, [&] {
        return send_closed_ || recv_closed_ || queue_.size() >= high_water_;
      });
      --receivers_waiting_;
    }
    if (recv_closed_ || queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    // A blocked sender is woken once half the room is free again.
    if (senders_waiting_ > 0 && queue_.size() <= low_water_) not_full_.notify_one();
    return value;
  }

  void close_send() {
    std::lock_guard<std::mutex> lock(mu_);
    send_closed_ = true;
    not_empty_.notify_all();
  }

  /// Drops what is queued, makes every further send fail and ends the
  /// stream for a receiver (one blocked in recv() wakes up).
  void close_recv() {
    std::lock_guard<std::mutex> lock(mu_);
    recv_closed_ = true;
    queue_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  const std::size_t capacity_;
  const std::size_t low_water_;   // a blocked sender resumes at or below this size
  const std::size_t high_water_;  // a waiting receiver resumes at or above this size
  std::mutex mu_;
  std::condition_variable not_full_;   // signalled when room is made or the receiver closes
  std::condition_variable not_empty_;  // signalled when values arrive or either side closes
  std::deque<T> queue_;                // guarded by mu_
  bool send_closed_ = false;           // guarded by mu_
  bool recv_closed_ = false;           // guarded by mu_
  int senders_waiting_ = 0;            // guarded by mu_
  int receivers_waiting_ = 0;          // guarded by mu_
};

}  // namespace tesmo::drs
