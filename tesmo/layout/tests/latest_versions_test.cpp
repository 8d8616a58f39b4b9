#include "tesmo/layout/latest_versions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesmo/layout/natural_order.h"

namespace tesmo::layout {
namespace {

const char* name(VersionDecision decision) {
  switch (decision) {
    case VersionDecision::New: return "New";
    case VersionDecision::Equal: return "Equal";
    case VersionDecision::Older: return "Older";
    case VersionDecision::Newer: return "Newer";
  }
  return "?";
}

TEST(LatestVersions, DecisionsForOneIdentifier) {
  struct Step {
    std::string_view version;
    VersionDecision decision;
    std::string_view newest;
  };
  const Step steps[] = {
      {"v20190101", VersionDecision::New, "v20190101"},
      {"v20190101", VersionDecision::Equal, "v20190101"},
      {"v20180101", VersionDecision::Older, "v20190101"},
      // The same offer again, as the files of one directory make it.
      {"v20180101", VersionDecision::Older, "v20190101"},
      {"v9", VersionDecision::Older, "v20190101"},
      // Equal values with more leading zeros are higher, not equal.
      {"v020190101", VersionDecision::Newer, "v020190101"},
      {"v20190101", VersionDecision::Older, "v020190101"},
      {"v020190101", VersionDecision::Equal, "v020190101"},
      {"v0020190101", VersionDecision::Newer, "v0020190101"},
      {"v20190102", VersionDecision::Newer, "v20190102"},
      {"v020190101", VersionDecision::Older, "v20190102"},
  };
  LatestVersions map;
  const std::string id = "CMIP6.CMIP.INST.MODEL.historical.mon.atmos.Amon.r1i1p1f1.tas";
  for (const Step& step : steps) {
    EXPECT_STREQ(name(map.offer(id, step.version)), name(step.decision)) << step.version;
    EXPECT_EQ(map.newest(id), std::optional<std::string_view>(step.newest)) << step.version;
  }
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.newest(id + "x"), std::nullopt);
  EXPECT_EQ(map.newest(""), std::nullopt);
}

// Identifiers of ten fields from a mixed-radix counter, so that neighbours
// differ in one field only, some by a single byte.
std::string identifier(std::size_t n) {
  const std::array<std::vector<std::string>, 6> choices = {{
      {"CMIP", "ScenarioMIP"},
      {"MODEL-1", "MODEL-l", "MODEL-I", "MODEL-11"},
      {"historical", "piControl", "ssp126", "ssp585", "ssp5851"},
      {"Amon", "Omon", "day", "3hr"},
      {"r1i1p1f1", "r1i1p1f2", "r11i1p1f1", "r1i11p1f1", "r2i1p1f1"},
      {"tas", "tasmax", "tasmin", "pr", "prc"},
  }};
  std::string parts[6];
  for (std::size_t i = 0; i < choices.size(); ++i) {
    parts[i] = choices[i][n % choices[i].size()];
    n /= choices[i].size();
  }
  // Whatever the table choices leave of n makes the variable names unique.
  return "CMIP6." + parts[0] + ".INST." + parts[1] + "." + parts[2] + ".mon.atmos." + parts[3] +
         "." + parts[4] + "." + parts[5] + (n == 0 ? "" : std::to_string(n));
}

// The map agrees, offer by offer, with a map keyed by the identifier text;
// the versions include texts that differ only in leading zeros and enough
// distinct texts that the version table grows many times, and offers are
// often made again at once, as the files of one directory make them.
TEST(LatestVersions, ManyIdentifiersDecideAsAMapOfTheirTexts) {
  constexpr std::size_t kIdentifiers = 60'000;
  constexpr std::size_t kOffers = 240'000;
  const std::vector<std::string> versions = {"v1",        "v01",        "v001",      "v2",
                                             "v9",        "v10",        "v20190101", "v020190101",
                                             "v20190102", "v20200101"};
  std::vector<std::string> ids;
  ids.reserve(kIdentifiers);
  for (std::size_t i = 0; i < kIdentifiers; ++i) ids.push_back(identifier(i));

  std::mt19937 random(1234);
  LatestVersions map;
  std::unordered_map<std::string, std::string> expected;
  std::size_t counts[4] = {};
  std::string offered_id;
  std::string offered_version;
  for (std::size_t k = 0; k < kOffers; ++k) {
    if (k == 0 || random() % 3 != 0) {
      offered_id = ids[random() % kIdentifiers];
      offered_version = random() % 4 == 0 ? "v" + std::to_string(random() % 20'000)
                                          : versions[random() % versions.size()];
    }
    const std::string& id = offered_id;
    const std::string& version = offered_version;
    VersionDecision want;
    auto [known, inserted] = expected.try_emplace(id, version);
    if (inserted) {
      want = VersionDecision::New;
    } else if (const auto order = natural_compare(version, known->second); order == 0) {
      want = VersionDecision::Equal;
    } else if (order < 0) {
      want = VersionDecision::Older;
    } else {
      want = VersionDecision::Newer;
      known->second = version;
    }
    const VersionDecision got = map.offer(id, version);
    ASSERT_STREQ(name(got), name(want)) << "offer " << k << ": " << id << " " << version;
    ++counts[static_cast<int>(want)];
  }
  // Every case occurred often.
  for (std::size_t count : counts) EXPECT_GT(count, 1000u);

  EXPECT_EQ(map.size(), expected.size());
  for (const auto& [id, version] : expected) {
    ASSERT_EQ(map.newest(id), std::optional<std::string_view>(version)) << id;
  }
  for (std::size_t i = kIdentifiers; i < kIdentifiers + 1000; ++i) {
    ASSERT_EQ(map.newest(identifier(i)), std::nullopt) << identifier(i);
  }
}

}  // namespace
}  // namespace tesmo::layout
