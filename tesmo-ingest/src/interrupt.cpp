#include "tesmo_ingest/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tesmo_ingest {

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process with the default action of `signal`.
[[noreturn]] void die_of(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  _exit(128 + signal);  // not reached: the default action of both ends the process
}

}  // namespace

InterruptWatch::InterruptWatch(std::optional<std::chrono::milliseconds> grace) : grace_(grace) {
  const sigset_t set = interrupt_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  signal_fd_ = tesmo::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
  wake_fd_ = tesmo::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!signal_fd_ || !wake_fd_) {
    // Without the means to watch, the signals keep their default action.
    signal_fd_.reset();
    wake_fd_.reset();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  active_ = true;
  thread_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  if (!active_) return;
  stopping_.store(true);
  const uint64_t one = 1;
  ssize_t written = 0;
  do {
    written = ::write(wake_fd_.get(), &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  // Should the eventfd refuse, a signal of the watched set, sent to the
  // watching thread itself, wakes it just as well: it sees that the watch
  // is over before it takes the signal for an interrupt.
  if (written != static_cast<ssize_t>(sizeof one)) pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  signal_fd_.reset();
  wake_fd_.reset();
  // A signal that came after the watch ended is delivered now, with its
  // default action.
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptWatch::watch() {
  std::optional<std::chrono::steady_clock::time_point> grace_end;  // after the first signal
  for (;;) {
    int timeout = -1;
    if (grace_end && !grace_over_.stop_requested()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *grace_end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        grace_over_.request_stop();
      } else {
        timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
      }
    }
    pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready == 0) continue;  // the grace may be over
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The watch cannot go on: the signals get their default action back
      // on this thread, which ends the process as it would without a watch.
      const sigset_t set = interrupt_signals();
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      return;
    }
    if (stopping_.load() || (fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_.get(), &info, sizeof info) != sizeof info) continue;
    const int received = static_cast<int>(info.ssi_signo);
    int expected = 0;
    if (!signal_.compare_exchange_strong(expected, received)) die_of(received);
    stop_.request_stop();
    if (grace_) grace_end = std::chrono::steady_clock::now() + *grace_;
  }
}

}  // namespace tesmo_ingest
