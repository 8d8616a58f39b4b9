// The worker against a sink that keeps what it is handed: the records in
// walk order with their latest decisions, made ahead on the conversion
// threads when there are any, and what the walk leaves for the end of the
// dataset.

#include "tesmo/engine/worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "memory_destination.h"
#include "temp_dir.h"

namespace tesmo::engine {
namespace {

using in_memory::MemoryDestination;
using in_memory::Received;
using layout::VersionDecision;
using testing_support::TempDir;

// A layout whose first level names nothing (the file name's ensemble wins
// over it), so that "b" and "a" hold one dataset and "b" is walked first.
layout::Dataset custom_dataset(const std::string& root) {
  layout::CustomLayout layout;
  layout.parts_dir = {"ensemble", "project", "version"};
  layout.parts_file_name = {"variable", "ensemble"};
  layout.defaults = {{"product", "p"},   {"institute", "i"},     {"model", "m"},
                     {"experiment", "e"}, {"time_frequency", "mon"}, {"realm", "atmos"},
                     {"cmor_table", "Amon"}};
  return layout::Dataset{"c", root, layout::Specification{std::move(layout)}};
}

std::string text_of(const Received& r, const std::string& root) {
  std::string decision = "none";
  if (r.decision) {
    switch (*r.decision) {
      case VersionDecision::New: decision = "new"; break;
      case VersionDecision::Equal: decision = "equal"; break;
      case VersionDecision::Older: decision = "older"; break;
      case VersionDecision::Newer: decision = "newer"; break;
    }
  }
  return fmt::format("{} {}{}", r.path.substr(root.size() + 1), decision, r.made_ahead ? " ahead" : "");
}

TEST(Worker, RecordsReachTheSinkInWalkOrderWithTheirLatestDecision) {
  TempDir tmp;
  const std::string root = tmp.mkdir("c");
  tmp.write("c/b/P/v1/tas_r1.nc", "");
  tmp.write("c/a/P/v2/tas_r1.nc", "");
  tmp.write("c/a/P/v0/tas_r1.nc", "");
  tmp.write("c/a/P/v2/pr_r1.nc", "");
  tmp.write("c/a/P/README", "");
  for (const unsigned walk_threads : {1u, 16u}) {
    SCOPED_TRACE(walk_threads);
    const std::string ahead = walk_threads > 1 ? " ahead" : "";
    RunRequest request;
    request.walk_threads = walk_threads;
    MemoryDestination memory;
    log::set_max_level(log::Level::Off);
    auto report = run_dataset(custom_dataset(root), std::nullopt, request, {}, nullptr, memory);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->sent, 4u);
    EXPECT_EQ(report->skipped, 1u);
    EXPECT_FALSE(report->interrupted);

    const in_memory::Sunk sunk = memory.sunk("c");
    std::vector<std::string> records;
    for (const Received& r : sunk.records) records.push_back(text_of(r, root));
    EXPECT_THAT(records, ::testing::ElementsAre("b/P/v1/tas_r1.nc new" + ahead, "a/P/v2/tas_r1.nc newer" + ahead,
                                                "a/P/v2/pr_r1.nc new" + ahead, "a/P/v0/tas_r1.nc older" + ahead));
    EXPECT_TRUE(sunk.finished);
    EXPECT_EQ(sunk.sent_to_latest, 3u);
    EXPECT_TRUE(sunk.replaced);
  }
}

// A run asked to stop hands the sink nothing and does not finish it.
TEST(Worker, AStopBeforeTheWalkLeavesTheSinkUnfinished) {
  TempDir tmp;
  const std::string root = tmp.mkdir("c");
  tmp.write("c/b/P/v1/tas_r1.nc", "");
  std::stop_source stop;
  stop.request_stop();
  IngestControl control;
  control.stop = stop.get_token();
  MemoryDestination memory;
  auto report = run_dataset(custom_dataset(root), std::nullopt, RunRequest{}, control, nullptr, memory);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->interrupted);
  EXPECT_EQ(report->sent, 0u);
  EXPECT_TRUE(memory.sunk("c").records.empty());
  EXPECT_FALSE(memory.sunk("c").finished);
}

}  // namespace
}  // namespace tesmo::engine
