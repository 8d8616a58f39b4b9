/*
 * Sets up a loopback socket in the state its mode asks for and holds it until destruction.
 */
#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {

LoopbackPort::LoopbackPort(Mode mode) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool listening = mode != Mode::Refusing;
  // The port in `address` is still 0, so bind picks a free one, and getsockname writes it back for
  // port_ and the fillers.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd_, mode == Mode::NoHandshake ? 0 : 64) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot have a loopback port");
  }
  port_ = ntohs(address.sin_port);
  if (mode != Mode::NoHandshake) return;
  // A backlog of 0 still admits a connection or two; a few more fill it.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connect would otherwise wait once the queue is full.
    fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&address), length);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

LoopbackPort::~LoopbackPort() {
  for (const int fd : fillers_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
