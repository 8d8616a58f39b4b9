/*
 * Draws a one-line progress display from counters that the ingest run updates. WalkControl owns
 * the counters, hands a pointer to them and the stop tokens to the run, and starts a StatusLine
 * only when the mode allows it. The StatusLine's thread then samples the counters, formats a frame
 * and passes it to the log module until stop() ends it.
 */
#include "tesmo_ingest/progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

#include <base/duration.h>
#include <base/log.h>

namespace tesmo_ingest::progress {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// Columns of the terminal on standard error; 0 when unknown.
std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// Each counter is loaded on its own with relaxed ordering, so a frame may mix values of slightly
// different moments. That suits a display; do not derive exact totals from it.
Snapshot snapshot(const tesmo::engine::IngestProgress& counters) {
  constexpr auto relaxed = std::memory_order_relaxed;
  return Snapshot{counters.datasets_done.load(relaxed), counters.datasets_total.load(relaxed),
                  counters.files_seen.load(relaxed), counters.sent.load(relaxed),
                  counters.skipped.load(relaxed)};
}

}  // namespace

bool enabled(commands::ProgressMode mode) {
  switch (mode) {
    case commands::ProgressMode::Always: return true;
    case commands::ProgressMode::Never: return false;
    case commands::ProgressMode::Auto: break;
  }
  // Auto draws only on a terminal, so standard error redirected to a file gets no frames.
  return ::isatty(STDERR_FILENO) == 1;
}

std::string status_text(const Snapshot& s, std::chrono::nanoseconds elapsed, std::size_t width) {
  // A negative time is clamped before the unsigned cast, and zero gives rate 0 instead of a
  // division by zero. Example: 500 files in 2 s is 500 * 1e9 / 2e9 = 250 files/s.
  const auto ns = static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0));
  const uint64_t rate =
      ns == 0 ? 0
              : static_cast<uint64_t>(static_cast<double>(s.files_seen) * 1e9 /
                                      static_cast<double>(ns));
  std::string text = fmt::format(
      "datasets {}/{}  files {}  sent {}  skipped {}  {} files/s  {}", s.datasets_done,
      s.datasets_total, s.files_seen, s.sent, s.skipped, rate,
      tesmo::format_duration(std::chrono::duration_cast<std::chrono::seconds>(elapsed)));
  // A line longer than the terminal would wrap, and the carriage return that
  // erases it would then go back to its last row only.
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

StatusLine::StatusLine(const tesmo::engine::IngestProgress& counters)
    : counters_(counters), start_(std::chrono::steady_clock::now()) {
  // The thread captures `this`, so the object must stay at its address until stop() has joined it.
  thread_ = std::thread([this] { run(); });
}

StatusLine::~StatusLine() { stop(); }

void StatusLine::stop() {
  {
    // The flag is set under the mutex that run() holds while testing it; otherwise the
    // notification could fall between that test and the wait and be missed.
    std::lock_guard<std::mutex> lock(stopping_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A second stop(), such as the destructor's after an explicit call, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void StatusLine::run() {
  std::unique_lock<std::mutex> lock(stopping_mu_);
  while (!stopping_) {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // Until the run has selected its datasets there is nothing to show (a
    // first frame would read "datasets 0/0").
    const Snapshot now = snapshot(counters_);
    if (now.datasets_total > 0) {
      tesmo::log::show_status(status_text(now, elapsed, terminal_width()));
    }
    // The wait releases the mutex, which lets stop() set the flag, and ends at once when it does.
    wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; });
  }
  tesmo::log::clear_status();
}

WalkControl::WalkControl(commands::ProgressMode mode, std::stop_token stop,
                         std::stop_token grace_over) {
  // This points into the object itself, so a copied or moved WalkControl would carry a pointer to
  // the old one's counters.
  control_.progress = &counters_;
  control_.stop = std::move(stop);
  control_.grace_over = std::move(grace_over);
  if (enabled(mode)) status_.emplace(counters_);
}

}  // namespace tesmo_ingest::progress
