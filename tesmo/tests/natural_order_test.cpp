#include "tesmo/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tesmo::natural_compare;

int sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

TEST(NaturalOrder, Table) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int expected;
  };
  const Case cases[] = {
      {"v9", "v10", -1},
      {"v10", "v9", 1},
      {"v9", "v20190901", -1},
      {"v20190901", "v20200101", -1},
      {"v1", "v1", 0},
      {"", "", 0},
      {"", "v1", -1},
      {"v1", "v1a", -1},        // a proper prefix first
      {"v01", "v1", 1},         // equal values: fewer leading zeros first
      {"v001", "v01", 1},
      {"v01b", "v1c", 1},       // decided at the digit token, not later
      {"v0", "v00", -1},
      {"v2a", "v10", -1},
      {"a", "B", 1},            // bytes as today where there are no digits
      {"\xc3\xa9", "z", 1},     // bytes compare unsigned
      {"1.10", "1.9", 1},       // each run on its own
      {"x-5", "x-10", -1},
      {"99999999999999999999999", "100000000000000000000000", -1},  // no overflow
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"v1", "va", -1},         // digit against letter: bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(NaturalOrder, MatchesByteOrderWhenDigitRunsHaveEqualLengths) {
  std::vector<std::string> names = {"v20110901", "v20120412", "v20100101", "b", "a.nc", "ab",
                                    "a",         "B",         "r1i1p1",    "r2i1p1", "r1i2p1"};
  std::vector<std::string> natural = names;
  std::sort(names.begin(), names.end());
  std::sort(natural.begin(), natural.end(), tesmo::NaturalLess{});
  EXPECT_EQ(natural, names);
}

}  // namespace
