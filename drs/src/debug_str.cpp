#include "drs/debug_str.h"

#include <unicode/uchar.h>

#include "parser/utf8.h"

namespace drs {
namespace {

bool is_non_printable(char32_t cp) {
  // The space has category U_SPACE_SEPARATOR, so without this test it would be escaped like
  // U+00A0.
  if (cp == U' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_code_point(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  out += '}';
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII other than the two escaped characters is copied a run
    // at a time.
    std::size_t plain = pos;
    while (plain < text.size()) {
      const auto p = static_cast<unsigned char>(text[plain]);
      if (p < 0x20 || p >= 0x7F || p == '\\' || p == '"') break;
      ++plain;
    }
    if (plain != pos) {
      out.append(text.data() + pos, plain - pos);
      pos = plain;
      // Without this test, text ending in plain characters would be read one past its end below.
      if (pos == text.size()) break;
    }
    const char c = text[pos];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      ++pos;
      switch (c) {
        case '\\':
          out += "\\\\";
          continue;
        case '"':
          out += "\\\"";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\0':
          out += "\\0";
          continue;
        default:
          break;
      }
      if (b < 0x20 || b == 0x7F) {
        append_code_point(out, b);
      } else {
        out += c;
      }
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = parser::decode_utf8(text, pos, len);
    if (cp == parser::kInvalidUtf8) {
      out += "\\x";
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    } else if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) ||
               is_non_printable(cp)) {
      append_code_point(out, cp);
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace drs
