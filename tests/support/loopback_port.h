#pragma once
// A loopback port that no server answers on, held for the life of the
// object, for tests of how a client meets a server that refuses, stays
// silent or never completes a handshake.

#include <cstdint>
#include <vector>

namespace testing_support {

class LoopbackPort {
 public:
  enum class Mode {
    /// Bound but not listening: every connection is refused.
    Refusing,
    /// Listening but never accepting: the kernel completes connections and
    /// takes what is sent until its queue is full, and nothing answers
    /// unless a test accepts through fd() and answers itself.
    Silent,
    /// Listening with the queue of pending connections already full: no
    /// further handshake completes.
    NoHandshake,
  };

  /// Throws std::runtime_error when no loopback port can be had.
  explicit LoopbackPort(Mode mode);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  uint16_t port() const { return port_; }
  /// The bound socket.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;  // connections that keep a full queue full
};

}  // namespace testing_support
