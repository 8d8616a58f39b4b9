/*
 * Runs dataset selection by name and the search for overlapping roots on small configurations
 * built in memory. The config() helper turns name and root pairs into a Config, and names()
 * flattens a result into one string, so order, omissions and repeats all show up in a single
 * comparison.
 */
#include "tesmo/ingest/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmo::ingest {
namespace {

// Sets only name and root; the other Dataset fields keep their defaults. Order and repeated roots
// are kept as given.
Config config(const std::vector<std::pair<std::string, std::string>>& datasets) {
  Config c;
  for (const auto& [name, root] : datasets) {
    Dataset d;
    d.name = name;
    d.root_dir = root;
    c.datasets.push_back(d);
  }
  return c;
}

// Joins with single spaces, so datasets c and b give "c b" and an empty configuration gives "".
std::string names(const Config& c) {
  std::string out;
  for (const Dataset& d : c.datasets) out += (out.empty() ? "" : " ") + d.name;
  return out;
}

// The request works as a filter on the configuration: asking for b, c out of c, a, b yields "c b",
// and asking for b twice yields it once.
TEST(SelectDatasets, KeepsTheConfigurationOrder) {
  const Config all = config({{"c", "/c"}, {"a", "/a"}, {"b", "/b"}});
  const struct {
    std::vector<std::string> asked;
    const char* expected;
  } cases[] = {
      {{"b", "c"}, "c b"},
      {{"a"}, "a"},
      {{"b", "b"}, "b"},
      {{"a", "b", "c"}, "c a b"},
  };
  for (const auto& c : cases) {
    auto selected = select_datasets(all, c.asked);
    ASSERT_TRUE(selected) << c.expected;
    EXPECT_EQ(names(*selected), c.expected);
  }
}

// One unknown name fails the whole selection, even beside the valid "a". Only the first unknown
// one, x, is named; y is not mentioned.
TEST(SelectDatasets, UnknownNameListsTheConfiguredOnes) {
  const Config all = config({{"c", "/c"}, {"a", "/a"}});
  auto selected = select_datasets(all, {"a", "x", "y"});
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().message(), "unknown dataset x; configured datasets: c, a");
  // Names are exact: no case folding, no prefixes.
  EXPECT_FALSE(select_datasets(all, {"A"}));
  EXPECT_FALSE(select_datasets(all, {""}));
  EXPECT_EQ(select_datasets(Config{}, {"a"}).error().message(),
            "unknown dataset a; configured datasets: ");
}

// Pairs come in configuration order of their earlier member, then of the later one, while the text
// puts the enclosing root first whichever was configured first. Equal roots get their own wording.
// /data/xy is no part of /data/x, so sibling pairs only with root.
TEST(OverlappingDatasets, NamesEveryPairOnceWithTheOuterRootFirst) {
  const Config all = config({{"inner", "/data/x/y"},
                             {"outer", "/data/x"},
                             {"twin", "/data/x"},
                             {"sibling", "/data/xy"},
                             {"root", "/"},
                             {"other", "/other"}});
  std::vector<std::string> messages;
  for (const DatasetOverlap& o : overlapping_datasets(all)) messages.push_back(o.message());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "datasets outer and inner overlap: /data/x/y lies inside /data/x",
                          "datasets twin and inner overlap: /data/x/y lies inside /data/x",
                          "datasets root and inner overlap: /data/x/y lies inside /",
                          "datasets outer and twin share the root /data/x",
                          "datasets root and outer overlap: /data/x lies inside /",
                          "datasets root and twin overlap: /data/x lies inside /",
                          "datasets root and sibling overlap: /data/xy lies inside /",
                          "datasets root and other overlap: /other lies inside /",
                      }));
  EXPECT_TRUE(overlapping_datasets(config({{"a", "/a"}, {"b", "/b"}, {"ab", "/ab"}})).empty());
}

}  // namespace
}  // namespace tesmo::ingest
