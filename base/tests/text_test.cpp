#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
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
      const bool ascii = c.text.empty() || c.text == "plain/ascii.nc" || c.text == "\x7f";
      EXPECT_EQ(is_ascii(text), ascii) << lead << " + " << c.repaired;
      EXPECT_EQ(is_utf8(text), c.valid) << lead << " + " << c.repaired;
      EXPECT_EQ(detail::is_utf8_decoding_every_byte(text), c.valid) << lead << " + " << c.repaired;
      EXPECT_EQ(lossy_utf8(text), prefix + c.repaired + suffix) << lead << " + " << c.repaired;
    }
  }
}

TEST(Utf8, DecodesOneScalarValueOrOneInvalidByte) {
  const struct {
    std::string text;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9x", U'\u00e9', 2},
      {"\xe4\xb8\xad", U'\u4e2d', 3},
      {"\xf4\x8f\xbf\xbf", U'\U0010ffff', 4},
      {"\xc3", kInvalidUtf8, 1},              // cut off at the end
      {"\xe2\x82x", kInvalidUtf8, 1},         // broken by ASCII
      {"\xc0\xaf", kInvalidUtf8, 1},          // overlong
      {"\xed\xa0\x80", kInvalidUtf8, 1},      // surrogate
      {"\xf4\x90\x80\x80", kInvalidUtf8, 1},  // above U+10FFFF
      {"\x80", kInvalidUtf8, 1},
  };
  for (const auto& c : cases) {
    std::size_t length = 0;
    EXPECT_EQ(decode_utf8(c.text, 0, length), c.value) << debug_quoted(c.text);
    EXPECT_EQ(length, c.length) << debug_quoted(c.text);
  }
}

TEST(Unicode, LowerCasesAndTrims) {
  const struct {
    std::string text;
    std::string lower;
  } lower_cases[] = {
      {"", ""},
      {"Amon_CMIP6-Tas", "amon_cmip6-tas"},
      {"\xc3\x84RGER", "\xc3\xa4rger"},            // ÄRGER
      {"\xc4\xb0", "i\xcc\x87"},                   // İ: i and a combining dot
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ: final sigma
  };
  for (const auto& c : lower_cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;

  const struct {
    std::string text;
    std::string trimmed;
  } trim_cases[] = {
      {"", ""},
      {" \t key = v \r\n", "key = v"},
      {"\xe3\x80\x80x\xc2\xa0", "x"},  // ideographic and no-break space
      {"\xff ", "\xff"},               // invalid UTF-8 stays
      {" \xe2\x82", "\xe2\x82"},
  };
  for (const auto& c : trim_cases) EXPECT_EQ(trim(c.text), c.trimmed) << debug_quoted(c.text);
}

TEST(DebugQuoted, EscapesLikeADebugString) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain/path_1.nc", R"("plain/path_1.nc")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"it's", R"("it's")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                              // C1 control
      {"Gr\xc3\xbc\xc3\x9f \xce\xb1\xce\xb2", R"("Grüß αβ")"},  // letters and U+0020 unchanged
      {"e\xcc\x81", R"("e\u{301}")"},                           // combining acute (Grapheme_Extend)
      {"\xe2\x80\x8d", R"("\u{200d}")"},                        // zero width joiner (Cf)
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},                                      // no-break space (Zs)
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xee\x80\x80", R"("\u{e000}")"},                      // private use
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},                // unassigned
      {"\xf0\x9f\x98\x80", R"("😀")"},
      {"\xe4\xb8\xad\xe6\x96\x87", R"("中文")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.expected) << c.text;
}

TEST(EscapeControls, ShowsControlsOnlyAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/plain \"quoted\" \\back\\ Gr\xc3\xbc\xc3\x9f.nc", "/data/plain \"quoted\" \\back\\ Gr\xc3\xbc\xc3\x9f.nc"},
      {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
      {std::string("nul\0x", 5), R"(nul\0x)"},
      // An OSC sequence that would retitle a terminal, DEL, and C1 controls.
      {"\x1b]0;owned\x07x.nc", R"(\u{1b}]0;owned\u{7}x.nc)"},
      {"\x7f\xc2\x85\xc2\x9b\xc2\x9f", R"(\u{7f}\u{85}\u{9b}\u{9f})"},
      // U+00A0 and U+00C2 are no controls; invalid UTF-8 stays as it is.
      {"\xc2\xa0\xc3\x82\xff\xc2", "\xc2\xa0\xc3\x82\xff\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.expected) << c.text;
}

TEST(DebugQuoted, WritesInvalidUtf8BytesAsHexEscapes) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       R"("a\xFFb")"},
      {"\xe2\x82", R"("\xE2\x82")"},                  // truncated sequence at the end
      {"\xc0\xaf", R"("\xC0\xAF")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xED\xA0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80x", R"("\x80x")"},                        // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.expected);
}

TEST(DebugQuoted, ParsesBackToTheTextItRenders) {
  const std::string texts[] = {
      "",
      "plain/path_1.nc",
      R"(a"b\c)",
      "t\tr\rn\n",
      std::string("nul\0x", 5),
      "\x01\x1b]0;owned\x07\x7f\xc2\x85",
      "e\xcc\x81 a\xc2\xa0"
      "b \xe2\x80\xa8 \xf4\x8f\xbf\xbf \xf0\x9f\x98\x80",
      "a\xff"
      "b\xe2\x82",
      "\xed\xa0\x80\xc0\xaf",
      // Looks like an escape, but is the text itself.
      R"(\u{41}\x41)",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(parse_debug_quoted(debug_quoted(text)), text) << debug_quoted(text);
  }
  const char* not_rendered[] = {
      "", "\"", "plain", "\"open", R"("a"b")", R"("a\")", R"("\q")", R"("\x4")", R"("\xG0")",
      R"("\u41")", R"("\u{}")", R"("\u{1234567}")", R"("\u{110000}")", R"("\u{d800}")",
      R"("\u{41")",
  };
  for (const char* form : not_rendered) {
    EXPECT_EQ(parse_debug_quoted(form), std::nullopt) << form;
  }
}

}  // namespace
}  // namespace text
