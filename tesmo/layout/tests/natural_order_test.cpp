#include "tesmo/layout/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tesmo::layout::natural_compare;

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
    // The shortcut over the shared start and the comparison from the first
    // byte agree, also behind a shared prefix that ends in digits.
    for (const std::string lead : {"", "tas_Amon_", "r1i1p1f1_gn_1850"}) {
      const std::string a = lead + std::string(c.a);
      const std::string b = lead + std::string(c.b);
      EXPECT_EQ(natural_compare(a, b), tesmo::layout::detail::natural_compare_from_start(a, b)) << a << " vs " << b;
      EXPECT_EQ(natural_compare(b, a), tesmo::layout::detail::natural_compare_from_start(b, a)) << b << " vs " << a;
    }
  }
}

TEST(NaturalOrder, MatchesByteOrderWhenDigitRunsHaveEqualLengths) {
  std::vector<std::string> names = {"v20110901", "v20120412", "v20100101", "b", "a.nc", "ab",
                                    "a",         "B",         "r1i1p1",    "r2i1p1", "r1i2p1"};
  std::vector<std::string> natural = names;
  std::sort(names.begin(), names.end());
  std::sort(natural.begin(), natural.end(), tesmo::layout::NaturalLess{});
  EXPECT_EQ(natural, names);
}

// The order spelled out on whole tokens: digit runs by value, then by
// length; other bytes one at a time.
int reference(std::string_view a, std::string_view b) {
  auto tokens = [](std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t end = i + 1;
      if (text[i] >= '0' && text[i] <= '9') {
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      }
      out.emplace_back(text.substr(i, end - i));
      i = end;
    }
    return out;
  };
  const auto x = tokens(a);
  const auto y = tokens(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool digits = x[i][0] >= '0' && x[i][0] <= '9' && y[i][0] >= '0' && y[i][0] <= '9';
    if (!digits) {
      const auto p = static_cast<unsigned char>(x[i][0]);
      const auto q = static_cast<unsigned char>(y[i][0]);
      if (p != q) return p < q ? -1 : 1;
      continue;
    }
    const std::string u = x[i].substr(std::min(x[i].find_first_not_of('0'), x[i].size()));
    const std::string v = y[i].substr(std::min(y[i].find_first_not_of('0'), y[i].size()));
    if (u.size() != v.size()) return u.size() < v.size() ? -1 : 1;
    if (u != v) return u < v ? -1 : 1;
    if (x[i].size() != y[i].size()) return x[i].size() < y[i].size() ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return 0;
}

// Random names with long shared prefixes, digit runs and leading zeros.
TEST(NaturalOrder, AgreesWithTheTokenOrderOnRandomNames) {
  std::mt19937 rng(7);
  const std::string alphabet = "0019ab_.\xff";
  auto name = [&] {
    std::string text = std::uniform_int_distribution<int>(0, 1)(rng) ? "tas_Amon_" : "";
    const int n = std::uniform_int_distribution<int>(0, 7)(rng);
    for (int i = 0; i < n; ++i) {
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = name();
    std::string b = std::uniform_int_distribution<int>(0, 1)(rng) ? a.substr(0, a.size() / 2) + name() : name();
    EXPECT_EQ(sign(natural_compare(a, b)), reference(a, b)) << a << " vs " << b;
  }
}

}  // namespace

namespace {

int sign(int compared) { return compared < 0 ? -1 : (compared > 0 ? 1 : 0); }

std::string key_of(std::string_view text) {
  std::string key;
  tesmo::layout::append_natural_key(key, text);
  return key;
}

// The keys' byte order is the comparison's: on names at the edges of the
// encoding (bytes next to the digits, runs of 255 significant digits or
// leading zeros and more, values that differ only in leading zeros), on
// every pair of them, and on random names.
TEST(NaturalOrder, KeysOrderAsTheComparison) {
  const std::vector<std::string> names = {
      "", "v", "v1", "v01", "v001", "v1a", "va", "v9", "v10", "v0", "v00", "v2a", "v01b", "v1c",
      "a/", "a:", "a/1", "a:1", "a0", "a9", "1.9", "1.10", "x-5", "x-10", std::string("a\0b", 3),
      std::string("a\0", 2), "\xff", "\xff" "1", "\xc3\xa9",
      "tas_Amon_MODEL_historical_r1i1p1f1_gn_185001-185112.nc",
      "tas_Amon_MODEL_historical_r1i1p1f1_gn_18500101-18500101.nc",
      "tas_Amon_MODEL_historical_r10i1p1f1_gn_185001-185112.nc",
      std::string(254, '9'), std::string(255, '9'), std::string(256, '1'), std::string(300, '1'),
      "v" + std::string(255, '0') + "1", "v" + std::string(256, '0') + "1", "v" + std::string(254, '0') + "1",
      std::string(255, '9') + "a", std::string(255, '9') + "0",
  };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      EXPECT_EQ(sign(key_of(a).compare(key_of(b))), sign(natural_compare(a, b)))
          << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
  }

  std::mt19937 rng(11);
  const std::string alphabet("0019ab_./:\xff\0", 12);
  auto name = [&] {
    std::string text = std::uniform_int_distribution<int>(0, 1)(rng) ? "tas_Amon_" : "";
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < n; ++i) {
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = name();
    const std::string b = std::uniform_int_distribution<int>(0, 1)(rng) ? a.substr(0, a.size() / 2) + name() : name();
    EXPECT_EQ(sign(key_of(a).compare(key_of(b))), sign(natural_compare(a, b)))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

}  // namespace
