/*
 * Checks how PartialDateTime is made from text by from_str and from a bare year by from_y. Results
 * are compared through a local dump that shows all six fields, and failures through the exact
 * error message.
 */
#include "drs/partial_date_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace drs {
namespace {

// Writes "-" for each missing field instead of stopping at the first, so a gap between fields
// would show.
std::string dump(const PartialDateTime& t) {
  std::string out = std::to_string(t.year);
  for (const auto& field : {t.month, t.day, t.hour, t.minute, t.second}) {
    out += field ? "," + std::to_string(*field) : std::string(",-");
  }
  return out;
}

TEST(PartialDateTime, FromStrTakesTheLeadingDigitFields) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Fields are cut by position: "19501332" is 1950, 13 and 32. Digits after the seconds are
  // ignored, as the final "99" of the sixteen-digit row shows.
  const Case cases[] = {
      {"1950", "1950,-,-,-,-,-"},
      {"1950-01-01", "1950,-,-,-,-,-"},  // the rest after the year is ignored
      {"19501", "1950,-,-,-,-,-"},
      {"185001", "1850,1,-,-,-,-"},
      {"19501332", "1950,13,32,-,-,-"},  // stored as written, no range check
      {"1850010100", "1850,1,1,0,-,-"},
      {"185001011230", "1850,1,1,12,30,-"},
      {"18500101123059", "1850,1,1,12,30,59"},
      {"1850010112305999", "1850,1,1,12,30,59"},
      {"0000", "0,-,-,-,-,-"},
  };
  for (const auto& c : cases) {
    auto time = PartialDateTime::from_str(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(time) << c.text << ": " << time.error();
    EXPECT_EQ(dump(*time), c.expected) << c.text;
  }
}

TEST(PartialDateTime, FromStrRejectsTextWithoutFourLeadingDigits) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"195", R"(Parsing Error: Error { input: "195", code: TakeWhileMN })"},
      {"-100", R"(Parsing Error: Error { input: "-100", code: TakeWhileMN })"},
      {"", R"(Parsing Error: Error { input: "", code: TakeWhileMN })"},
      {"19x0\n", R"(Parsing Error: Error { input: "19x0\n", code: TakeWhileMN })"},
      // Arabic-Indic digits are digits, but not ASCII digits.
      {"١٩٥٠", R"(Parsing Error: Error { input: "١٩٥٠", code: TakeWhileMN })"},
  };
  for (const auto& c : cases) {
    auto time = PartialDateTime::from_str(c.text);
    ASSERT_FALSE(time) << c.text;
    EXPECT_EQ(time.error(), c.message);
  }
}

TEST(PartialDateTime, FromYHasOnlyTheYear) {
  const PartialDateTime t = PartialDateTime::from_y(2000);
  EXPECT_EQ(dump(t), "2000,-,-,-,-,-");
  // Negative years can be made this way, although from_str refuses a leading "-".
  EXPECT_EQ(dump(PartialDateTime::from_y(-5)), "-5,-,-,-,-,-");
}

}  // namespace
}  // namespace drs
