// The shared grammar elements: what they consume, and where and how they fail.
#include "parser/common.h"

#include <gtest/gtest.h>

#include <string>

#include "record_dump.h"

namespace drs::parser {
namespace {

// These overloads must stand before run: its call depends on the element's value type, and for
// std::string_view or uint32_t a later overload would not be found.
std::string show(std::string_view value) { return std::string(value); }
std::string show(uint32_t value) { return std::to_string(value); }
std::string show(const PartialDateTime& value) { return testing::dump(value); }
// A suffix is written only when there is one, so an expected text without "suffix=" also states
// that none was parsed.
std::string show(const FileTimeRange& range) {
  std::string out = testing::dump(range.start) + ".." + testing::dump(range.end);
  if (range.suffix) out += " suffix=" + std::string(*range.suffix);
  return out;
}

/// "<value> | <rest>" on success, "<Kind> @ <rest>" on failure; a failing
/// element must leave the text where it was.
template <class Element>
std::string run(Element element, std::string_view input) {
  std::string_view rest = input;
  auto result = element(rest);
  if (!result) {
    if (rest != input) return "moved the text on failure";
    // The error carries its own remaining text, which may begin further on than rest: "v1.2/x"
    // fails at ".2/x" while rest still holds the whole input.
    return std::string(kind_name(result.error().code)) + " @ " + std::string(result.error().input);
  }
  // Elements such as name_sep yield no value, so the branch that passes one to show must not be
  // compiled for them.
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return "| " + std::string(rest);
  } else {
    return show(*result) + " | " + std::string(rest);
  }
}

struct Case {
  const char* input;
  const char* expected;
};

template <class Element>
void check(Element element, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run(element, c.input), c.expected) << "input: " << c.input;
}

TEST(Elements, PathSegment) {
  // A segment needs its closing "/": "act" is read to the end and fails there with nothing left. A
  // character that cannot be in a name is reported where it stands, so "my_model/x" fails at
  // "_model/x".
  check(path_segment, {
                          {"act/prod", "act | prod"},
                          {"MODEL-1//x", "MODEL-1 | x"},  // a run of "/" is one separator
                          {"Ünïcödé-日本-١٢/x", "Ünïcödé-日本-١٢ | x"},
                          {"my_model/x", "TakeWhile1 @ _model/x"},
                          {"v1.2/x", "TakeWhile1 @ .2/x"},
                          {"a b/x", "TakeWhile1 @  b/x"},
                          {"/act/x", "TakeWhile1 @ /act/x"},
                          {"act", "TakeWhile1 @ "},
                          {"", "TakeWhile1 @ "},
                          // Long names, where the scan runs in blocks of 16 bytes.
                          {"abcdefghijklmnopqrstuvwxyz-0123456789/x",
                           "abcdefghijklmnopqrstuvwxyz-0123456789 | x"},
                          {"abcdefghijklmnop_qrstuvwxyz/x", "TakeWhile1 @ _qrstuvwxyz/x"},
                          {"abcdefghijklmnopqrstuvwxyzäöü/x", "abcdefghijklmnopqrstuvwxyzäöü | x"},
                          {"abcdefghijklmnopqrstuvwxyz[x]/x", "TakeWhile1 @ [x]/x"},
                          {"ABCDEFGHIJKLMNOPQRSTUVWXYZ@/x", "TakeWhile1 @ @/x"},
                          {"abcdefghijklmno`/x", "TakeWhile1 @ `/x"},
                          {"abcdefghijklmno{/x", "TakeWhile1 @ {/x"},
                      });
}

TEST(Elements, NameSegmentAndSeparator) {
  // The closing "_" belongs to the element. Without it the error is Tag, placed after the name;
  // with no name at all it is TakeWhile1. In "a__b" a following segment would start at "_b" and
  // fail.
  check(name_segment, {
                          {"vname_Tab1", "vname | Tab1"},
                          {"a__b", "a | _b"},  // exactly one "_"
                          {"vname", "Tag @ "},
                          {"vname.nc", "Tag @ .nc"},
                          {"_x", "TakeWhile1 @ _x"},
                      });
  check(name_sep, {{"_x", "| x"}, {"x", "Tag @ x"}});
}

TEST(Elements, UnsignedNumber) {
  // 4294967295 is the largest uint32_t. One more is refused at its first digit rather than wrapped
  // to 0. Leading zeros are accepted and lost, so "007" gives 7.
  check(number, {
                    {"4294967295", "4294967295 | "},
                    {"007i", "7 | i"},
                    {"4294967296", "Digit @ 4294967296"},
                    {"99999999999999999999x", "Digit @ 99999999999999999999x"},
                    {"x1", "Digit @ x1"},
                    {"", "Digit @ "},
                });
}

TEST(Elements, VersionDirectory) {
  // The value keeps its "v" but not the slashes. The kind of error tells how far the text got: Tag
  // without a "v", Digit without a number after it, TakeWhile1 without a "/" after the number.
  check(version_dir, {
                         {"v20120101/x", "v20120101 | x"},
                         {"v1///x", "v1 | x"},
                         {"v/x", "Digit @ /x"},
                         {"version1/x", "Digit @ ersion1/x"},
                         {"latest/x", "Tag @ latest/x"},
                         {"v", "Digit @ "},
                         {"v1_x", "TakeWhile1 @ _x"},
                     });
}

TEST(Elements, ParseTime) {
  // After the four-digit year, fields are taken two digits at a time, so the lone "1" left of
  // "19501" is not a month.
  check(parse_time, {
                        {"1850-", "1850 | -"},
                        {"19501", "1950 | 1"},
                        {"18500101", "1850-01-01 | "},
                        {"18500101000000x", "1850-01-01-00-00-00 | x"},
                        {"195", "TakeWhileMN @ 195"},
                    });
}

TEST(Elements, TimeRangeWithSuffix) {
  // The suffix is whatever stands between the end date and the next "_" or ".". In
  // "_185001-1850123.nc" the end date takes 1850 and 12, and the odd digit 3 becomes the suffix.
  // Both dates need a four-digit year.
  check(time_range_with_suffix, {
                                    {"_185001-200512.nc", "1850-01..2005-12 | .nc"},
                                    {"_18500101-18501231.nc", "1850-01-01..1850-12-31 | .nc"},
                                    {"_1850-1900.nc", "1850..1900 | .nc"},
                                    {"_185001-1850123.nc", "1850-01..1850-12 suffix=3 | .nc"},
                                    {"_185001-200512-avg_g", "1850-01..2005-12 suffix=-avg | _g"},
                                    {"_185001-200512_g", "1850-01..2005-12 | _g"},
                                    {"185001-200512", "Tag @ 185001-200512"},
                                    {"_18-2005", "TakeWhileMN @ 18-2005"},
                                    {"_185001_200512", "Tag @ _200512"},
                                    {"_185001-20", "TakeWhileMN @ 20"},
                                });
}

TEST(Elements, TimeRangeTakesNoSuffix) {
  // The same odd digit stays in the text here, so whatever is parsed next has to deal with "3.nc".
  check(time_range, {
                        {"_20060101-20101231.nc", "2006-01-01..2010-12-31 | .nc"},
                        {"_185001-1850123.nc", "1850-01..1850-12 | 3.nc"},
                        {"_200601-201012-x.nc", "2006-01..2010-12 | -x.nc"},
                    });
}

TEST(Elements, EndOfFileName) {
  // ".nc" is matched first and the end of the text second, so ".nc4" fails with Eof at "4", not
  // with Tag.
  check(end_of_name, {
                         {".nc", "| "},
                         {".nc.gz", "Eof @ .gz"},
                         {".nc4", "Eof @ 4"},
                         {".txt", "Tag @ .txt"},
                         {"", "Tag @ "},
                     });
}

TEST(Elements, ErrorMessageQuotesTheRemainingText) {
  struct MessageCase {
    Error error;
    const char* message;
  };
  // The bytes cc 81 are U+0301, a combining accent, which is written as an escape, while the
  // letter before it and the apostrophe stay as they are.
  const MessageCase cases[] = {
      {{"a\"b\\c\t", ErrorKind::Eof}, R"(Parsing Error: Error { input: "a\"b\\c\t", code: Eof })"},
      {{"it's_α\xcc\x81", ErrorKind::Tag},
       R"(Parsing Error: Error { input: "it's_α\u{301}", code: Tag })"},
      {{"", ErrorKind::MapRes}, R"(Parsing Error: Error { input: "", code: MapRes })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace drs::parser
