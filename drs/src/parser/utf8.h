#pragma once
// Bounds-checked UTF-8 decoding used by the scanners.

#include <cstddef>
#include <string_view>

namespace drs::parser {

/// Decodes the scalar value that starts at `text[pos]` (pos < size) and
/// stores its byte length in `len`. Returns -1 with `len` = 1 when the bytes
/// there are not a well-formed sequence (overlong forms, surrogates, values
/// above U+10FFFF and truncated sequences included); never reads past the
/// end of `text`.
inline char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  len = 1;
  if (b0 < 0x80) return b0;
  const std::size_t left = text.size() - pos;
  const auto cont = [&](std::size_t i) { return i < left && (byte(pos + i) & 0xC0) == 0x80; };
  constexpr char32_t invalid = static_cast<char32_t>(-1);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return invalid;
    len = 2;
    return (char32_t{b0} & 0x1F) << 6 | (byte(pos + 1) & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return invalid;
    const char32_t cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(pos + 1)} & 0x3F) << 6 |
                        (byte(pos + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    len = 3;
    return cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return invalid;
    const char32_t cp = (char32_t{b0} & 0x07) << 18 | (char32_t{byte(pos + 1)} & 0x3F) << 12 |
                        (char32_t{byte(pos + 2)} & 0x3F) << 6 | (byte(pos + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return invalid;
    len = 4;
    return cp;
  }
  return invalid;
}

inline constexpr char32_t kInvalidUtf8 = static_cast<char32_t>(-1);

}  // namespace drs::parser
