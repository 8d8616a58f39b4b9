/*
 * Holds the out-of-line half of the parser's elements: the text of parse errors and the character
 * tests that need ICU's tables. The inline run scanners hand over at the first byte from 0x80 up,
 * passing the offset they reached, and the slow runs finish the count in one shared loop.
 */
#include "parser/common.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace drs::parser {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Tag:
      return "Tag";
    case ErrorKind::TakeWhile1:
      return "TakeWhile1";
    case ErrorKind::TakeWhileMN:
      return "TakeWhileMN";
    case ErrorKind::Digit:
      return "Digit";
    case ErrorKind::Alpha:
      return "Alpha";
    case ErrorKind::MapRes:
      return "MapRes";
    case ErrorKind::Verify:
      return "Verify";
    case ErrorKind::Eof:
      return "Eof";
  }
  // An enum can hold a value outside its enumerators; such a value is reported as "Tag".
  return "Tag";
}

std::string Error::message() const {
  constexpr std::string_view kHead = "Parsing Error: Error { input: ";
  std::string out;
  // Room for the whole message of plain text, so it is allocated once.
  out.reserve(kHead.size() + input.size() + 32);
  out += kHead;
  // Of the 32 spare bytes reserved, two quotes, the code label (8), the longest kind name (11) and
  // the closing " }" take 23; many escapes can still force a reallocation.
  text::append_debug_quoted(out, input);
  out += ", code: ";
  out += kind_name(code);
  out += " }";
  return out;
}

bool is_segment_code_point(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric_code_point(cp);
}

bool is_numeric_code_point(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

namespace {

// The run from `pos` on of letters and digits of any script, and of "-" when
// `with_dash`.
std::size_t code_point_run(std::string_view text, std::size_t pos, bool with_dash) {
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_ascii_letter(c) || is_ascii_digit(c) || (with_dash && c == '-')) {
      ++pos;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) break;
    std::size_t len = 0;
    const char32_t cp = text::decode_utf8(text, pos, len);
    if (cp == text::kInvalidUtf8 || !is_segment_code_point(cp)) break;
    // Advances by whole characters, so "é1/" gives a run of 3 bytes: two, then one.
    pos += len;
  }
  return pos;
}

}  // namespace

std::size_t alnum_run_slow(std::string_view text, std::size_t pos) {
  return code_point_run(text, pos, false);
}

std::size_t segment_run_slow(std::string_view text, std::size_t pos) {
  return code_point_run(text, pos, true);
}

}  // namespace drs::parser
