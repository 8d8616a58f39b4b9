// What `delete` counts and removes, against the bundled server: a path and
// what lies below it, or a text prefix, beside siblings whose names begin
// with the same text.

#include "tesmo/index/delete_plan.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared_solr.h"

namespace tesmo::index {
namespace {

using ::testing::ElementsAre;

class DeletePlanTest : public testing_support::SharedSolrTest<DeletePlanTest> {
 protected:
  static solr::Solr connect() { return *solr::Solr::create("127.0.0.1", server_->port(), std::nullopt); }

  static std::string doc(const std::string& file, const std::string& dataset) {
    return fmt::format(R"({{"file":"{}","dataset":"{}"}})", file, dataset);
  }
  // cmip6 and its sibling cmip6-old in both cores, with a file at the top
  // of cmip6 and one in a subdirectory.
  void fill() const {
    for (const char* core : {"files", "latest"}) {
      server_->add_docs(core, "[" + doc("/data/cmip6/a.nc", "c6") + "," +
                                  doc("/data/cmip6/EC-Earth3/b.nc", "c6") + "," +
                                  doc("/data/cmip6-old/c.nc", "old") + "]");
    }
  }
};

TEST_F(DeletePlanTest, CountsDescribesAndRemovesWhatThePathTakes) {
  const solr::Solr solr = connect();
  const struct {
    DeleteTarget target;
    uint64_t count;
    std::optional<uint64_t> by_text_count;
    std::vector<std::string> kept;
  } cases[] = {
      {{"/data/cmip6", false}, 2, 3, {"/data/cmip6-old/c.nc"}},
      {{"/data/cmip6", true}, 3, std::nullopt, {}},
      {{"/data/cmip6/EC-Earth3", false}, 1, 1,
       {"/data/cmip6-old/c.nc", "/data/cmip6/a.nc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} by text {}", c.target.path, c.target.by_text));
    server_->clear("files");
    server_->clear("latest");
    fill();
    auto plan = plan_delete(solr, "files", c.target);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->count, c.count);
    EXPECT_EQ(plan->by_text_count, c.by_text_count);
    ASSERT_TRUE(plan->in_latest);
    EXPECT_EQ(*plan->in_latest, c.count);
    ASSERT_TRUE(plan->paths);
    EXPECT_EQ(plan->paths->files.size(), c.count);
    ASSERT_TRUE(plan->datasets);
    EXPECT_FALSE(plan->datasets->facets.empty());

    ASSERT_TRUE(carry_out(solr, *plan));
    EXPECT_EQ(server_->files("files"), c.kept);
    EXPECT_EQ(server_->files("latest"), c.kept);
  }
}

// A schema that refuses the one request that counts, facets and sorts
// still gets the count, and the datasets and paths each on their own;
// nothing matching asks no more than the count by text.
TEST_F(DeletePlanTest, WhatTheSchemaRefusesIsAskedForOnItsOwn) {
  fill();
  const solr::Solr solr = connect();
  server_->set_fault(testing_support::answering(
      "files", "select", 400, R"({"error":{"msg":"can not sort on a field w/o docValues","code":400}})"));
  auto plan = plan_delete(solr, "files", {"/data/cmip6", false});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->count, 2u);
  ASSERT_TRUE(plan->paths);
  EXPECT_THAT(plan->paths->files, ElementsAre("/data/cmip6/EC-Earth3/b.nc", "/data/cmip6/a.nc"));
  ASSERT_TRUE(plan->datasets);
  ASSERT_EQ(plan->datasets->facets.size(), 1u);
  EXPECT_EQ(plan->datasets->facets[0].value, "c6");
  EXPECT_EQ(plan->datasets->facets[0].count, 2u);
  server_->clear_faults();

  // Nothing matching asks only how many paths begin with the same text,
  // which a sibling's do here ("EC-Earth3" beside "EC-Earth").
  server_->clear_request_log();
  auto none = plan_delete(solr, "files", {"/data/cmip6/EC-Earth", false});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0u);
  EXPECT_EQ(none->by_text_count, std::optional<uint64_t>(1));
  EXPECT_EQ(server_->request_log().size(), 2u);
}

}  // namespace
}  // namespace tesmo::index
