#pragma once
// A destination that keeps what each dataset's sink is handed, so that the
// engine's tests run without a server.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/layout/file_outcome.h"

namespace tesmo::engine::in_memory {

/// A record as a sink received it.
struct Received {
  std::string path;
  std::optional<layout::VersionDecision> decision;
  bool made_ahead = false;  // its document came from the conversion threads
};

/// What one dataset handed its sink; the end it met.
struct Sunk {
  std::vector<Received> records;
  bool finished = false;  // finish() after a complete walk
  uint64_t sent_to_latest = 0;
  bool replaced = false;
};

/// Keeps every dataset's records by name; safe to use from the datasets'
/// threads at once. `fault`, when set, runs for every document made and
/// every record added, with the file's path: a test throws from it.
class MemoryDestination final : public Destination {
 public:
  std::string_view span_name() const override { return "memory_dataset"; }
  std::vector<log::Field> span_fields(const DatasetRun& run) const override {
    return {{"dataset", log::debug_str(run.dataset.name)}};
  }
  tl::expected<std::unique_ptr<RecordSink>, IngestError> open(DatasetRun& run) override {
    return std::make_unique<Sink>(*this, run.dataset.name);
  }

  /// What the dataset `name` handed its sink.
  Sunk sunk(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto found = sunk_.find(name);
    return found == sunk_.end() ? Sunk{} : found->second;
  }

  std::function<void(std::string_view path)> fault;

 private:
  class Sink final : public RecordSink {
   public:
    Sink(MemoryDestination& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    void write_ahead(const layout::MetadataView& record, std::string& out) const override {
      if (owner_.fault) owner_.fault(record.path());
      out += "ahead";
    }
    tl::expected<bool, IngestError> before_result() override { return true; }
    tl::expected<void, IngestError> add(const ConvertedFile& file,
                                        std::optional<layout::VersionDecision> decision) override {
      if (owner_.fault) owner_.fault(file.path());
      std::lock_guard<std::mutex> lock(owner_.mu_);
      owner_.sunk_[name_].records.push_back({std::string(file.path()), decision, file.ahead() == "ahead"});
      ++sent_;
      return {};
    }
    tl::expected<bool, IngestError> finish(index::WalkOutcome& walk) override {
      std::lock_guard<std::mutex> lock(owner_.mu_);
      Sunk& sunk = owner_.sunk_[name_];
      sunk.finished = true;
      sunk.sent_to_latest = walk.sent_to_latest;
      sunk.replaced = walk.replaced;
      return true;
    }
    uint32_t sent() const override { return sent_; }

   private:
    MemoryDestination& owner_;
    const std::string name_;
    uint32_t sent_ = 0;
  };

  mutable std::mutex mu_;
  std::map<std::string, Sunk> sunk_;  // guarded by mu_
};

}  // namespace tesmo::engine::in_memory
