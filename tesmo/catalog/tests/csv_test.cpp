/*
 * Checks how CSV fields are written and how records are parsed back. Writing handles one field at
 * a time, and the caller adds the commas and line ends. Parsing takes a text and an offset, fills
 * a reusable list of fields and returns the offset behind the record, or nothing while the record
 * is incomplete, so that a caller can step through a text or wait for more of it.
 */
#include "csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using tesmo::catalog::csv::Field;

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    std::string_view field;
    std::string_view written;
  };
  // A comma, a quote, a line feed or a carriage return forces quotes; spaces and UTF-8 do not.
  // Inner quotes are doubled, so a lone quote becomes four: the opening one, the doubled one and
  // the closing one.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"/data/a b/x.nc", "/data/a b/x.nc"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e"},  // UTF-8 stays as it is
      {" lead and trail ", " lead and trail "},
  };
  for (const Case& c : cases) {
    std::string out;
    tesmo::catalog::csv::append_field(out, c.field);
    EXPECT_EQ(out, c.written) << c.field;
  }
  // Quotes even an empty field, which append_field() writes as nothing.
  std::string quoted;
  tesmo::catalog::csv::append_quoted_field(quoted, "");
  EXPECT_EQ(quoted, "\"\"");
}

// Writes `records` and reads them back, one record at a time.
TEST(Csv, RecordsReadBackAsWritten) {
  const std::vector<std::vector<std::string>> records = {
      {"a", "b", "c"},
      {"", "", ""},
      {"x,y", "q\"uote", "new\nline"},
      {"\"\"", ",", "\n"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "tail"},
      {"one"},
  };
  std::string text;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i != 0) text += ',';
      tesmo::catalog::csv::append_field(text, record[i]);
    }
    text += '\n';
  }
  std::vector<Field> fields;
  std::size_t pos = 0;
  for (const auto& record : records) {
    // `fields` is reused while the records differ in length, so the size check also shows that no
    // field of the previous record is left over.
    const auto next = tesmo::catalog::csv::read_record(text, pos, fields);
    ASSERT_TRUE(next.has_value()) << "at " << pos;
    ASSERT_EQ(fields.size(), record.size());
    for (std::size_t i = 0; i < record.size(); ++i) EXPECT_EQ(fields[i].text, record[i]);
    pos = *next;
  }
  // The last offset is the end of the text: nothing was skipped or left unread.
  EXPECT_EQ(pos, text.size());
}

TEST(Csv, QuotedEmptyFieldIsToldApartFromAnAbsentOne) {
  std::vector<Field> fields;
  const std::string_view record = ",\"\",\"a\",b\n";
  ASSERT_EQ(tesmo::catalog::csv::read_record(record, 0, fields), record.size());
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_FALSE(fields[0].quoted);
  EXPECT_TRUE(fields[1].quoted);
  EXPECT_EQ(fields[1].text, "");
  EXPECT_TRUE(fields[2].quoted);
  EXPECT_FALSE(fields[3].quoted);
}

// A record cut anywhere before its line end is incomplete, so that a reader
// fed in blocks waits for more text instead of taking a part of a record.
TEST(Csv, RecordCutBeforeItsLineEndIsIncomplete) {
  const std::string record = "a,\"b\n\"\"c\",,\"\"\n";
  std::vector<Field> fields;
  // Starts with the empty text and includes the cut at 5, just behind the line break inside the
  // quotes, which must not be taken for the end of the record.
  for (std::size_t cut = 0; cut < record.size(); ++cut) {
    EXPECT_FALSE(tesmo::catalog::csv::read_record(std::string_view(record).substr(0, cut), 0, fields))
        << "cut at " << cut;
  }
  ASSERT_EQ(tesmo::catalog::csv::read_record(record, 0, fields), record.size());
  ASSERT_EQ(fields.size(), 4u);
  // The text comes back without the outer quotes and with the doubled quote reduced to one.
  EXPECT_EQ(fields[1].text, "b\n\"c");
}

}  // namespace
