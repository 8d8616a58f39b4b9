#pragma once
// A bounded queue between one producing and one consuming thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tesmo::walk {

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
        high_water_(capacity_ - low_water_),
        slots_(capacity_) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  /// False when the receiving side has gone; `value` is then dropped.
  bool send(T value) {
    std::unique_lock<std::mutex> lock(slots_mu_);
    if (!recv_closed_ && size_ >= capacity_) {
      ++senders_waiting_;
      not_full_.wait(lock, [&] { return recv_closed_ || size_ <= low_water_; });
      --senders_waiting_;
    }
    if (recv_closed_) return false;
    slots_[(head_ + size_) % capacity_] = std::move(value);
    ++size_;
    // A waiting receiver is woken once half the room is used (or when the
    // sender closes), not for every value: one wake-up then carries a run of
    // values instead of one.
    if (receivers_waiting_ > 0 && size_ >= high_water_) not_empty_.notify_one();
    return true;
  }

  /// The next value, or nullopt once the sender has closed and the queue is
  /// drained, or once close_recv() has been called.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(slots_mu_);
    if (size_ == 0 && !send_closed_ && !recv_closed_) {
      ++receivers_waiting_;
      not_empty_.wait(lock, [&] { return send_closed_ || recv_closed_ || size_ >= high_water_; });
      --receivers_waiting_;
    }
    if (recv_closed_ || size_ == 0) return std::nullopt;
    std::optional<T> value = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % capacity_;
    --size_;
    // A blocked sender is woken once half the room is free again.
    if (senders_waiting_ > 0 && size_ <= low_water_) not_full_.notify_one();
    return value;
  }

  void close_send() {
    std::lock_guard<std::mutex> lock(slots_mu_);
    send_closed_ = true;
    not_empty_.notify_all();
  }

  /// Drops what is queued, makes every further send fail and ends the
  /// stream for a receiver (one blocked in recv() wakes up).
  void close_recv() {
    std::lock_guard<std::mutex> lock(slots_mu_);
    recv_closed_ = true;
    for (std::optional<T>& slot : slots_) slot.reset();
    size_ = 0;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  const std::size_t capacity_;
  const std::size_t low_water_;   // a blocked sender resumes at or below this size
  const std::size_t high_water_;  // a waiting receiver resumes at or above this size
  std::mutex slots_mu_;
  std::condition_variable not_full_;   // signalled when room is made or the receiver closes
  std::condition_variable not_empty_;  // signalled when values arrive or either side closes
  // A ring of `capacity_` slots, allocated once: values [head_, head_ + size_).
  std::vector<std::optional<T>> slots_;  // guarded by slots_mu_
  std::size_t head_ = 0;                 // guarded by slots_mu_
  std::size_t size_ = 0;                 // guarded by slots_mu_
  bool send_closed_ = false;           // guarded by slots_mu_
  bool recv_closed_ = false;           // guarded by slots_mu_
  int senders_waiting_ = 0;            // guarded by slots_mu_
  int receivers_waiting_ = 0;          // guarded by slots_mu_
};

}  // namespace tesmo::walk
