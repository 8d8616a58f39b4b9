// Which datasets a run covers: by name, in the configuration's order, and
// of these the first that encloses the data directory.

#include "tesmo/engine/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmo::engine {
namespace {

layout::Config config(const std::vector<std::pair<std::string, std::string>>& datasets) {
  layout::Config c;
  for (const auto& [name, root] : datasets) c.datasets.push_back(layout::Dataset{name, root, {}});
  return c;
}

// "name" for a dataset walked from its root, "name:dir" for one walked from
// a data directory.
std::string names(const Selection& selection) {
  std::string out;
  for (const SelectedDataset& s : selection) {
    out += (out.empty() ? "" : " ") + s.dataset->name;
    if (s.walked != s.dataset->root()) out += ":" + s.walked;
  }
  return out;
}

RunRequest asking(std::vector<std::string> datasets, std::optional<std::string> data_dir = std::nullopt) {
  RunRequest request;
  request.datasets = std::move(datasets);
  request.data_dir = std::move(data_dir);
  return request;
}

TEST(SelectDatasets, KeepsTheConfigurationOrder) {
  const layout::Config all = config({{"c", "/c"}, {"a", "/a"}, {"b", "/b"}});
  const struct {
    std::vector<std::string> asked;
    const char* expected;
  } cases[] = {
      {{"b", "c"}, "c b"},
      {{"a"}, "a"},
      {{"b", "b"}, "b"},
      {{"a", "b", "c"}, "c a b"},
      {{}, "c a b"},
  };
  for (const auto& c : cases) {
    auto selected = select(all, asking(c.asked));
    ASSERT_TRUE(selected) << c.expected;
    EXPECT_EQ(names(*selected), c.expected);
  }
}

// The data directory picks among the datasets named: an outer root and an
// inner one, and a sibling whose name extends the outer's.
TEST(SelectDatasets, TheDataDirectoryPicksAmongTheNamedDatasets) {
  const layout::Config all =
      config({{"outer", "/data/cmip6"}, {"inner", "/data/cmip6/EC-Earth3"}, {"old", "/data/cmip6-old"}});
  const struct {
    std::vector<std::string> asked;
    const char* data_dir;
    const char* expected;  // nullptr: no dataset encloses it
  } cases[] = {
      {{}, "/data/cmip6/EC-Earth3/v1", "outer:/data/cmip6/EC-Earth3/v1"},
      {{"inner"}, "/data/cmip6/EC-Earth3/v1", "inner:/data/cmip6/EC-Earth3/v1"},
      {{"inner", "old"}, "/data/cmip6-old/x/../y", "old:/data/cmip6-old/y"},
      {{"inner"}, "/data/cmip6/EC-Earth3-Veg", nullptr},
      {{"old"}, "/data/cmip6", nullptr},
  };
  for (const auto& c : cases) {
    auto selected = select(all, asking(c.asked, c.data_dir));
    if (c.expected == nullptr) {
      ASSERT_FALSE(selected) << c.data_dir;
      EXPECT_EQ(selected.error().kind(), IngestError::Kind::InvalidDataDir);
      continue;
    }
    ASSERT_TRUE(selected) << c.data_dir << ": " << selected.error().message();
    EXPECT_EQ(names(*selected), c.expected);
  }
}

TEST(SelectDatasets, UnknownNameListsTheConfiguredOnes) {
  const layout::Config all = config({{"c", "/c"}, {"a", "/a"}});
  auto selected = select(all, asking({"a", "x", "y"}, "/nowhere"));
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().kind(), IngestError::Kind::UnknownDataset);
  EXPECT_EQ(selected.error().message(), "unknown dataset x; configured datasets: c, a");
  EXPECT_TRUE(selected.error().sources().empty());
  // Names are exact: no case folding, no prefixes.
  EXPECT_FALSE(select(all, asking({"A"})));
  EXPECT_FALSE(select(all, asking({""})));
  EXPECT_EQ(select(layout::Config{}, asking({"a"})).error().message(),
            "unknown dataset a; configured datasets: ");
}

}  // namespace
}  // namespace tesmo::engine
