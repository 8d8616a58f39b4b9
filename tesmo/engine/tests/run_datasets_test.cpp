// The datasets of a run: a bounded number at once, each started in the
// order of the selection, reported in that order whatever order they end
// in, and those whose turn comes after a stop reported interrupted without
// being started.

#include "tesmo/engine/run_datasets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "memory_destination.h"
#include "one_cpu.h"
#include "temp_dir.h"

namespace tesmo::engine {
namespace {

using namespace std::chrono_literals;
using in_memory::MemoryDestination;
using testing_support::TempDir;
using ::testing::ElementsAreArray;

// Datasets named `names` in this order, each a tree of `files` CMOR files
// below its own root.
layout::Config datasets(const TempDir& tmp, const std::vector<std::string>& names, int files) {
  layout::Config config;
  for (const std::string& name : names) {
    for (int year = 1850; year < 1850 + files; ++year) {
      tmp.write(fmt::format("{}/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_{}-{}.nc",
                            name, year, year),
                "");
    }
    config.datasets.push_back(layout::Dataset{name, tmp.mkdir(name), layout::Specification{}});
  }
  return config;
}

// A MemoryDestination that tells when each dataset's sink is made
// (`on_open`, with the dataset's position) and keeps which datasets were
// begun and how many were between their sink's making and their end at
// once.
class WatchedDestination final : public Destination {
 public:
  std::string_view span_name() const override { return memory.span_name(); }
  std::vector<log::Field> span_fields(const DatasetRun& run) const override {
    return memory.span_fields(run);
  }
  tl::expected<std::unique_ptr<RecordSink>, IngestError> open(DatasetRun& run) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      opened.push_back(run.dataset.name);
      most_at_once = std::max(most_at_once, ++at_once);
    }
    changed.notify_all();
    if (on_open) on_open(run.position);
    return memory.open(run);
  }
  void close(DatasetRun& run, tl::expected<DatasetReport, IngestError>& report) override {
    memory.close(run, report);
    {
      std::lock_guard<std::mutex> lock(mu);
      --at_once;
      ++ended;
    }
    changed.notify_all();
  }

  MemoryDestination memory;
  std::function<void(std::size_t position)> on_open;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> opened;  // guarded by mu, in the order the sinks were made
  unsigned at_once = 0;             // guarded by mu
  unsigned most_at_once = 0;        // guarded by mu
  unsigned ended = 0;               // guarded by mu
};

std::vector<std::string> names_of(const IngestReport& report) {
  std::vector<std::string> names;
  for (const DatasetReport& dataset : report.datasets) names.push_back(dataset.dataset.name);
  return names;
}

// Every dataset at most the bound at once, though each of the first ones
// holds its turn until the bound is reached; the first one ends last of
// all, and is still reported first.
TEST(RunDatasets, ABoundedNumberAtOnceReportedInTheOrderOfTheSelection) {
  RunRequest request;
  const unsigned bound = RunThreads(request.walk_threads).datasets_at_once();
  ASSERT_GE(bound, 2u);
  TempDir tmp;
  std::vector<std::string> names;
  for (unsigned i = 0; i < 2 * bound + 3; ++i) names.push_back(fmt::format("d{}", i + 1));
  // d1, d10, d11, ...: the selection's order is the configuration's, not a sorted one.
  std::sort(names.begin(), names.end());
  const layout::Config config = datasets(tmp, names, 2);
  WatchedDestination destination;
  bool held_long = false;
  destination.on_open = [&](std::size_t position) {
    std::unique_lock<std::mutex> lock(destination.mu);
    const bool reached = destination.changed.wait_for(lock, 60s, [&] {
      return position == 0 ? destination.ended == names.size() - 1
                           : position >= bound || destination.opened.size() >= bound;
    });
    if (!reached) held_long = true;
  };
  IngestProgress progress;
  IngestControl control;
  control.progress = &progress;
  log::set_max_level(log::Level::Off);
  auto report = run_datasets(config, request, destination, control);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(held_long);
  EXPECT_EQ(destination.most_at_once, bound);
  EXPECT_THAT(names_of(*report), ElementsAreArray(names));
  EXPECT_EQ(report->selection, names);
  for (const DatasetReport& dataset : report->datasets) {
    EXPECT_EQ(dataset.sent, 2u) << dataset.dataset.name;
    EXPECT_FALSE(dataset.interrupted) << dataset.dataset.name;
  }
  EXPECT_EQ(progress.datasets_done.load(), names.size());
  EXPECT_EQ(progress.files_seen.load(), 2 * names.size());
}

// On one CPU with a serial walk the datasets go one at a time, in order. A
// stop that comes while the second is starting interrupts it; the ones
// after it are not started (no sink is made for them, so nothing of them,
// a record say, is touched) and are reported interrupted with nothing sent,
// each in its place.
TEST(RunDatasets, DatasetsWhoseTurnComesAfterAStopAreReportedInterruptedUnstarted) {
  TempDir tmp;
  const std::vector<std::string> names = {"cmip5", "cmip5-old", "cmip6", "cmip6-old"};
  const layout::Config config = datasets(tmp, names, 3);
  RunRequest request;
  request.walk_threads = 1;
  std::stop_source stop;
  IngestProgress progress;
  IngestControl control;
  control.stop = stop.get_token();
  control.progress = &progress;
  WatchedDestination destination;
  destination.on_open = [&](std::size_t position) {
    if (position == 1) stop.request_stop();
  };
  tl::expected<IngestReport, IngestError> report;
  const bool bound = testing_support::on_one_cpu([&] {
    log::set_max_level(log::Level::Off);
    report = run_datasets(config, request, destination, control);
  });
  ASSERT_TRUE(bound);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_THAT(destination.opened, ElementsAreArray({"cmip5", "cmip5-old"}));
  EXPECT_THAT(names_of(*report), ElementsAreArray(names));
  EXPECT_TRUE(report->failures.empty());
  const std::vector<DatasetReport>& ended = report->datasets;
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_FALSE(ended[0].interrupted);
  EXPECT_EQ(ended[0].sent, 3u);
  EXPECT_TRUE(destination.memory.sunk("cmip5").finished);
  for (std::size_t i = 1; i < ended.size(); ++i) {
    SCOPED_TRACE(ended[i].dataset.name);
    EXPECT_TRUE(ended[i].interrupted);
    EXPECT_EQ(ended[i].sent, 0u);
    EXPECT_EQ(ended[i].skipped, 0u);
    EXPECT_FALSE(destination.memory.sunk(ended[i].dataset.name).finished);
  }
  EXPECT_EQ(progress.datasets_done.load(), 4u);
}

}  // namespace
}  // namespace tesmo::engine
