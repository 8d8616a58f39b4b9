#include "tesmo/layout/overlaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmo::layout {
namespace {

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

TEST(OverlappingDatasets, OneWarningPerOutermostSharedRoot) {
  const auto messages = [](const Config& c) {
    std::vector<std::string> out;
    for (const DatasetOverlap& o : overlapping_datasets(c)) out.push_back(o.message());
    return out;
  };
  // A pair keeps its own words; neighbours that only share text do not overlap.
  EXPECT_EQ(messages(config({{"inner", "/data/x/y"}, {"outer", "/data/x"}, {"xy", "/data/xy"},
                             {"x-old", "/data/x-old"}})),
            std::vector<std::string>{"datasets outer and inner overlap: /data/x/y lies inside /data/x"});
  EXPECT_EQ(messages(config({{"a", "/data/x"}, {"b", "/data/x"}})),
            std::vector<std::string>{"datasets a and b share the root /data/x"});
  // More than one other: grouped under the outermost root, the first
  // configured of those with that root named as its dataset, the others in
  // configuration order; the groups in the order of their datasets.
  EXPECT_EQ(messages(config({{"inner", "/data/x/y"},
                             {"o", "/other"},
                             {"outer", "/data/x"},
                             {"twin", "/data/x"},
                             {"deeper", "/data/x/y/z"},
                             {"sibling", "/data/xy"},
                             {"o2", "/other/2"},
                             {"o3", "/other/3"},
                             {"o4", "/other/4"},
                             {"o5", "/other/5/6"}})),
            (std::vector<std::string>{
                "4 datasets share the root /other of o or lie inside it: o2, o3, o4 and 1 more",
                "3 datasets share the root /data/x of outer or lie inside it: inner, twin, deeper",
            }));
  EXPECT_EQ(messages(config({{"root", "/"}, {"a", "/a"}, {"b", "/b"}})),
            std::vector<std::string>{"2 datasets share the root / of root or lie inside it: a, b"});
  EXPECT_TRUE(overlapping_datasets(config({{"a", "/a"}, {"b", "/b"}, {"ab", "/ab"}})).empty());

  // Many datasets on one root: one overlap, found without comparing every pair.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 10000; ++i) many.emplace_back("d" + std::to_string(i), "/data");
  const auto grouped = overlapping_datasets(config(many));
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].message(),
            "9999 datasets share the root /data of d0 or lie inside it: d1, d2, d3 and 9996 more");
}

}  // namespace
}  // namespace tesmo::layout
