#pragma once
// Text handling shared by the grammar, the ingest library and the program:
// the ASCII check, UTF-8 decoding, validation and lossy repair, Unicode
// lower-casing and trimming, and the quoted debug rendering used in error
// messages and logs. Every function takes any bytes and never fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// Whether every byte of `bytes` is below 0x80. Checked eight bytes at a
/// time: most paths and attribute values are plain ASCII, and the UTF-8
/// check and repair below take that shortcut first.
bool is_ascii(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
/// values above U+10FFFF).
bool is_utf8(std::string_view bytes);

namespace detail {
/// is_utf8 without its ASCII shortcut: every byte decoded. The tests hold
/// the two equal; nothing else calls it.
bool is_utf8_decoding_every_byte(std::string_view bytes);
}  // namespace detail

/// `bytes` with every ill-formed sequence replaced by U+FFFD, one per
/// maximal ill-formed subpart ("\xE2\x82x" becomes U+FFFD "x"). Valid UTF-8
/// comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

inline constexpr char32_t kInvalidUtf8 = static_cast<char32_t>(-1);

/// Decodes the scalar value that starts at `text[pos]` (pos < size) and
/// stores its byte length in `len`. Returns kInvalidUtf8 with `len` = 1 when
/// the bytes there are not a well-formed sequence (overlong forms,
/// surrogates, values above U+10FFFF and truncated sequences included);
/// never reads past the end of `text`. Inline: the grammar scanners call it
/// per character.
inline char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  len = 1;
  if (b0 < 0x80) return b0;
  const std::size_t left = text.size() - pos;
  const auto cont = [&](std::size_t i) { return i < left && (byte(pos + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return kInvalidUtf8;
    len = 2;
    return (char32_t{b0} & 0x1F) << 6 | (byte(pos + 1) & 0x3F);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return kInvalidUtf8;
    const char32_t cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(pos + 1)} & 0x3F) << 6 |
                        (byte(pos + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalidUtf8;
    len = 3;
    return cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kInvalidUtf8;
    const char32_t cp = (char32_t{b0} & 0x07) << 18 | (char32_t{byte(pos + 1)} & 0x3F) << 12 |
                        (char32_t{byte(pos + 2)} & 0x3F) << 6 | (byte(pos + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return kInvalidUtf8;
    len = 4;
    return cp;
  }
  return kInvalidUtf8;
}

/// `c` lower-cased if it is an ASCII capital letter, else `c` itself.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether `a` and `b` are equal but for the case of ASCII letters, as HTTP
/// compares the names of header fields and parameters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

/// `text` without the spaces, tabs, carriage returns and line feeds at its
/// ends: the white space of protocol lines (HTTP headers).
std::string_view trim_ascii_space(std::string_view text);

/// Full Unicode lower-casing of UTF-8 text in the root locale, so "İ"
/// becomes "i" + U+0307 and a final sigma becomes "ς". ASCII text is
/// lower-cased byte by byte.
std::string to_lower(std::string_view text);

/// `text` with white space (every character Unicode classes as White_Space)
/// removed from both ends. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view text);

/// Renders `text` between double quotes. Backslash and double quote are
/// preceded by a backslash; tab, carriage return, line feed and NUL become
/// \t \r \n \0; combining marks (Grapheme_Extend), control and other
/// non-printable characters (general categories Cc, Cf, Cs, Co, Cn, Zl, Zp,
/// and Zs other than U+0020) become \u{hex} with lower-case hex digits.
/// Everything else, the single quote and non-ASCII letters included, is
/// copied unchanged. A byte that does not start a valid UTF-8 sequence is
/// written as \x followed by two upper-case hex digits (\xFF), so no input
/// is lost and none makes the function fail.
std::string debug_quoted(std::string_view text);

/// Appends the rendering of `debug_quoted` to `out`.
void append_debug_quoted(std::string& out, std::string_view text);

/// The text that `form`, a rendering of debug_quoted, stands for: the
/// inverse of debug_quoted (parse_debug_quoted(debug_quoted(t)) == t for
/// every t). nullopt when `form` is not such a rendering (no quotes around
/// it, an unknown escape, a bare quote inside).
std::optional<std::string> parse_debug_quoted(std::string_view form);

/// The candidate nearest to `word` by edit distance (insertions, deletions,
/// substitutions and swaps of neighbours, each 1), when it is at most 2 and
/// less than half of the word's length: the key a typo most likely meant.
std::optional<std::string_view> nearest(std::string_view word,
                                        const std::vector<std::string_view>& candidates);

/// `text` with its control characters shown as debug_quoted shows them
/// (C0 controls, DEL and the C1 controls U+0080 to U+009F: \t \r \n \0 or
/// \u{hex}), so that a name holding them can neither drive a terminal nor
/// start a line of its own. Everything else, invalid UTF-8 included, is
/// copied unchanged; a text without control characters comes back as it is.
std::string escape_controls(std::string_view text);

}  // namespace text
