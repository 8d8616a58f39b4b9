#pragma once
// A dataset's counts as they reach the run's progress.

#include <cstdint>

#include "tesmo/engine/progress.h"

namespace tesmo::engine {

/// Adds a worker's counts to the run's progress in steps of a few hundred
/// files, so that the workers of a run do not contend on the shared
/// counters for every file. What is left is added when the feed is
/// destroyed. Used by one worker.
class ProgressFeed {
 public:
  /// `progress` may be null: nothing is counted.
  explicit ProgressFeed(IngestProgress* progress) : progress_(progress) {}
  ~ProgressFeed() { publish(); }
  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

  /// The run's counters, shared by the datasets; null when none are kept.
  IngestProgress* counters() const { return progress_; }

  void seen() {
    if (++seen_ >= kStep) publish();
  }
  void skipped() {
    ++skipped_;
    seen();
  }
  /// Files that an unchanged directory holds: done without being walked.
  void unchanged(uint64_t n) {
    if (progress_ != nullptr && n != 0) progress_->files_seen.fetch_add(n, std::memory_order_relaxed);
  }
  void sent(uint32_t n) {
    if (progress_ != nullptr) progress_->sent.fetch_add(n, std::memory_order_relaxed);
  }
  /// Adds what is not yet added, before the worker waits for a while.
  void publish() {
    if (progress_ != nullptr && seen_ != 0) {
      progress_->files_seen.fetch_add(seen_, std::memory_order_relaxed);
      progress_->skipped.fetch_add(skipped_, std::memory_order_relaxed);
    }
    seen_ = 0;
    skipped_ = 0;
  }

 private:
  static constexpr uint64_t kStep = 256;

  IngestProgress* progress_;
  uint64_t seen_ = 0;
  uint64_t skipped_ = 0;
};

}  // namespace tesmo::engine
