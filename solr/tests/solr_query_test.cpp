// Query texts: escaping for Solr's query parser, query maps as lines, and
// form encoding of request parameters.

#include <gtest/gtest.h>

#include <string>

#include "solr_detail.h"
#include "solr/solr.h"

namespace tesmo::solr {
namespace {

TEST(EscapeQuery, EscapesSyntaxCharactersAndWhiteSpace) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"file", "file"},
      {"a:b", "a\\:b"},
      {"/data/x-1/a b", "\\/data\\/x\\-1\\/a\\ b"},
      {"!\"&()*+-/:?[\\]^{|}~", "\\!\\\"\\&\\(\\)\\*\\+\\-\\/\\:\\?\\[\\\\\\]\\^\\{\\|\\}\\~"},
      {"   ", "\\ \\ \\ "},
      {"a\tb\nc\rd\fe\vf", "a\\\tb\\\nc\\\rd\\\fe\\\vf"},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000",
       "\\\u0085\\\u00a0\\\u1680\\\u2000\\\u200a\\\u2028\\\u2029\\\u202f\\\u205f\\\u3000"},
      // Ordinary punctuation, letters beyond ASCII and zero-width characters
      // (not white space) stay as they are; so does ";".
      {"a.b_c,d;e=f'g#h$i%j@k<l>m`n", "a.b_c,d;e=f'g#h$i%j@k<l>m`n"},
      {"\u00e9\u4e2d\u200b\U0001F600", "\u00e9\u4e2d\u200b\U0001F600"},
      // Malformed UTF-8 is copied byte for byte.
      {"a\xff:\xc3", "a\xff\\:\xc3"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_query(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(BuildQueryStr, OneLinePerEntry) {
  EXPECT_EQ(build_query_str({}), "");
  EXPECT_EQ(build_query_str({{"file", "X"}}), "file:X\n");
  const std::string two = build_query_str({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(two == "a:1\nb:2\n" || two == "b:2\na:1\n") << two;
}

TEST(FormUrlencoded, EncodesLikeHtmlForms) {
  EXPECT_EQ(detail::form_urlencoded({}), "");
  EXPECT_EQ(detail::form_urlencoded({{"wt", "json"}, {"start", "0"}}), "wt=json&start=0");
  EXPECT_EQ(detail::form_urlencoded({{"q", "file:\\/a\\ b*\n"}}), "q=file%3A%5C%2Fa%5C+b*%0A");
  EXPECT_EQ(detail::form_urlencoded({{"k", "*-._~!'()&=+%"}}), "k=*-._%7E%21%27%28%29%26%3D%2B%25");
  EXPECT_EQ(detail::form_urlencoded({{"k", "\u00e9"}}), "k=%C3%A9");
}

}  // namespace
}  // namespace tesmo::solr
