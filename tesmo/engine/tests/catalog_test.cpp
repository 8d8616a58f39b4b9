// `catalog` as a run: what a stop leaves of an earlier catalogue.

#include "tesmo/engine/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stop_token>
#include <string>

#include "base/log.h"
#include "files.h"
#include "temp_dir.h"

namespace tesmo::engine {
namespace {

using ::testing::ElementsAre;
using testing_support::entry_names;
using testing_support::read_file;
using testing_support::TempDir;

// A run asked to stop leaves an earlier catalogue as it was: its rows would
// be incomplete.
TEST(CatalogRun, StoppedRunPublishesNothing) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) {
    dir.write(fmt::format("data/act/prod/INST/M{0}/exp/mon/atmos/tas/r1i1p1/"
                          "tas_Amon_M{0}_exp_r1i1p1_1850-1899.nc",
                          i),
              "");
  }
  dir.write("out/cat.json", "old");
  layout::Config config;
  config.datasets.push_back(layout::Dataset{"d", dir.sub("data"), layout::Specification{}});
  std::stop_source stop;
  stop.request_stop();
  IngestControl control;
  control.stop = stop.get_token();
  log::set_max_level(log::Level::Off);
  {
    auto output = catalog::CatalogOutput::create(dir.sub("out/cat"), 2);
    ASSERT_TRUE(output);
    auto report = catalog(config, **output, RunRequest{}, control);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_EQ(report->datasets.size(), 1u);
    EXPECT_TRUE(report->datasets[0].interrupted);
  }
  EXPECT_THAT(entry_names(dir.sub("out")), ElementsAre("cat.json"));
  EXPECT_EQ(read_file(dir.sub("out/cat.json")), "old");

  // Without the stop, the same run publishes every row.
  {
    auto output = catalog::CatalogOutput::create(dir.sub("out/cat"), 2);
    ASSERT_TRUE(output);
    auto report = catalog(config, **output, RunRequest{});
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->datasets.at(0).sent, 200u);
  }
  EXPECT_THAT(entry_names(dir.sub("out")), ElementsAre("cat.csv.gz", "cat.json"));
}

}  // namespace
}  // namespace tesmo::engine
