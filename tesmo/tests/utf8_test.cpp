#include "ingest/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tesmo::ingest::utf8 {
namespace {

// ASCII runs are skipped several bytes at a time, so each case is also tried
// behind ASCII prefixes of every length around that step.
TEST(Utf8, ValidityAndRepairBehindAsciiRuns) {
  const struct {
    std::string text;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"", true, ""},
      {"plain/ascii.nc", true, "plain/ascii.nc"},
      {"\x7f", true, "\x7f"},
      {"\xc3\xa9", true, "\xc3\xa9"},                   // é
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},   // four-byte sequence
      {"\xff", false, "\xef\xbf\xbd"},                  // never a UTF-8 byte
      {"\x80", false, "\xef\xbf\xbd"},                  // stray continuation byte
      {"\xc3", false, "\xef\xbf\xbd"},                  // cut off at the end
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "/"
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82x", false, "\xef\xbf\xbdx"},            // sequence broken by ASCII
  };
  for (const auto& c : cases) {
    for (size_t lead = 0; lead <= 17; ++lead) {
      const std::string prefix(lead, 'a');
      const std::string suffix = lead % 2 == 0 ? "" : "/tail";
      const std::string text = prefix + c.text + suffix;
      EXPECT_EQ(is_valid(text), c.valid) << lead << " + " << c.repaired;
      EXPECT_EQ(lossy(text), prefix + c.repaired + suffix) << lead << " + " << c.repaired;
    }
  }
}

}  // namespace
}  // namespace tesmo::ingest::utf8
