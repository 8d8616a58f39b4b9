// The text of Solr's answers: charsets, decoding and the preview in errors.

#include <gtest/gtest.h>

#include <string>

#include "solr_detail.h"

namespace tesmo::solr {
namespace {

// The two steps from the header to readable text: charset_of takes the name out of Content-Type,
// and decode_text turns the bytes into UTF-8 by that name.
TEST(ResponseText, DecodedWithTheCharsetOfContentType) {
  EXPECT_EQ(detail::charset_of("application/json"), "");
  EXPECT_EQ(detail::charset_of("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(detail::charset_of("text/plain;CHARSET=\"utf-8\";x=y"), "utf-8");
  EXPECT_EQ(detail::charset_of("text/plain; format=flowed; charset=latin1"), "latin1");

  EXPECT_EQ(detail::decode_text("caf\xe9", "ISO-8859-1"), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", ""), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", "UTF-8"), "caf\u00e9");
  // The byte 0xff occurs nowhere in UTF-8, so it becomes U+FFFD; an unknown charset name, below,
  // gives the same text as UTF-8.
  EXPECT_EQ(detail::decode_text("bad\xff", "utf-8"), "bad\ufffd");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", "no-such-charset"), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("", "ISO-8859-1"), "");
}

TEST(BodyPreview, ShortAndCut) {
  EXPECT_EQ(detail::body_preview("{\"a\":\n1}"), "{\"a\": 1}");
  // The first two-byte character fills bytes 200 and 201. A cut at 200 bytes would split it, so
  // the preview ends after the 199 "x".
  const std::string preview = detail::body_preview(std::string(199, 'x') + "\u00e9\u00e9" + std::string(100, 'y'));
  EXPECT_EQ(preview, std::string(199, 'x') + "...");
}

}  // namespace
}  // namespace tesmo::solr
