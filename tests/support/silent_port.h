#pragma once
// A loopback port that listens but never answers: the kernel completes
// connections (and takes what is sent) until its queue of pending
// connections is full, and nothing accepts them unless a test does so itself
// through fd(). With Queue::Full the queue is filled at once, so that no
// further handshake completes.

#include <cstdint>
#include <vector>

namespace testing_support {

class SilentPort {
 public:
  enum class Queue { Open, Full };
  /// Throws std::runtime_error when no loopback port can be listened on.
  explicit SilentPort(Queue queue = Queue::Open);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  uint16_t port() const { return port_; }
  /// The listening socket, for a test that accepts and answers by itself.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;  // connections that keep a full queue full
};

}  // namespace testing_support
