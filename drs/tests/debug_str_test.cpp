#include "drs/debug_str.h"

#include <gtest/gtest.h>

#include <string>

namespace drs {
namespace {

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

}  // namespace
}  // namespace drs
