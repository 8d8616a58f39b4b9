#pragma once
// The status line of a long run on standard error: datasets done, files
// seen, sent and skipped, files per second and the time elapsed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>

#include <tesmo/engine/ingest.h>
#include <tesmo/engine/progress.h>

#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::progress {

/// Whether a run with `mode` shows the line: `Auto` only when standard error
/// is a terminal.
bool enabled(commands::ProgressMode mode);

/// The counters of a run at one moment.
struct Snapshot {
  uint64_t datasets_done = 0;
  uint64_t datasets_total = 0;
  uint64_t files_seen = 0;
  uint64_t sent = 0;
  uint64_t skipped = 0;
};

/// "datasets 1/3  files 12345  sent 12000  skipped 3  2345 files/s  1m 5s",
/// cut to `width` characters when that is not 0.
std::string status_text(const Snapshot& snapshot, std::chrono::nanoseconds elapsed,
                        std::size_t width);

/// Draws the status line of `counters` through the log sink (which erases it
/// around every log line and every text written with tesmo::log::write_text)
/// at once and then at most ten times a second from a thread of its own,
/// until stop() or destruction, which erase it. Not copyable or movable.
class StatusLine {
 public:
  explicit StatusLine(const tesmo::engine::IngestProgress& counters);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  /// Erases the line and ends the drawing thread; idempotent.
  void stop();

 private:
  void run();

  const tesmo::engine::IngestProgress& counters_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex stopping_mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by stopping_mu_
  std::thread thread_;
};

/// The control of one walk of the datasets: stopped through `stop`, counting
/// into counters of its own that a StatusLine shows while `mode` wants one,
/// until stop() or destruction. Not copyable or movable.
class WalkControl {
 public:
  WalkControl(commands::ProgressMode mode, std::stop_token stop, std::stop_token grace_over = {});
  WalkControl(const WalkControl&) = delete;
  WalkControl& operator=(const WalkControl&) = delete;

  /// What the walk is given; refers to this object.
  const tesmo::engine::IngestControl& control() const { return control_; }
  /// Erases the status line, once the walk is over; idempotent.
  void stop() { status_.reset(); }

 private:
  tesmo::engine::IngestProgress counters_;
  tesmo::engine::IngestControl control_;
  std::optional<StatusLine> status_;  // after counters_, which it reads
};

}  // namespace tesmo_ingest::progress
