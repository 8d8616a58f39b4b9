/*
 * Checks, repairs, trims, lowercases, quotes and matches byte strings that should be UTF-8 but may
 * be broken. Validation, repair and lowercasing first test for pure ASCII and skip ICU when they
 * can; otherwise ICU decodes, and ill-formed bytes show up as negative code points. The
 * debug-quoted writer and its parser are two halves of one notation, so an escape added to one
 * needs its counterpart in the other. Nothing is kept between calls, and the functions that return
 * a string_view point into the caller's storage.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace text {
namespace {

// Decodes the code point at `i` and advances `i` past it, or past the
// maximal ill-formed subpart there, returning a negative value for the latter.
UChar32 next(std::string_view bytes, std::size_t& i) {
  UChar32 c = 0;
  // U8_NEXT reads a byte before it looks at the length, so callers must ensure i < bytes.size().
  U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, bytes.size(), c);
  return c;
}


// Decides by Unicode general category. The plain space is let through first because it is itself a
// space separator; others of that category, such as U+00A0, count as non-printable.
bool is_non_printable(char32_t cp) {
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

bool is_ascii(std::string_view bytes) {
  // Eight bytes at a time, without a branch per word: most texts are short
  // and all ASCII, so they are read to the end anyway.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since a string_view's bytes need not be
    // aligned for uint64_t.
    std::memcpy(&word, bytes.data() + i, sizeof word);
    any |= word;
  }
  // The up to seven leftover bytes land in the lowest byte of the accumulator, whose top bit kHigh
  // also covers.
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & kHigh) == 0;
}

bool is_utf8(std::string_view bytes) {
  return is_ascii(bytes) || detail::is_utf8_decoding_every_byte(bytes);
}

namespace detail {

bool is_utf8_decoding_every_byte(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

}  // namespace detail

// Each maximal ill-formed subpart becomes one U+FFFD: "caf\xC3\xFF!" gets two, because C3 lacks
// its continuation byte and FF can't start a character. Three bytes may replace one, so the result
// can outgrow the input.
std::string lossy_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (next(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  // Text made only of these four characters, or empty text, ends here; the subtraction below needs
  // both positions to exist.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// Strips Unicode White_Space from both ends, one code point at a time. An ill-formed sequence
// counts as text and stops the trimming.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t after = begin;
    const UChar32 c = next(text, after);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = after;
  }
  // ICU steps backwards with int32_t offsets.
  const auto first = static_cast<int32_t>(begin);
  auto end = static_cast<int32_t>(text.size());
  while (end > first) {
    int32_t before = end;
    UChar32 c = 0;
    // Passing first as the lower limit keeps the backward step out of the prefix already trimmed.
    // For all-blank text first equals end, the loop doesn't run and the result is empty.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), first, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return text.substr(begin, static_cast<std::size_t>(end - first));
}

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
      if (pos == text.size()) break;
    }
    const char c = text[pos];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      ++pos;
      // The position has already moved past c, so each continue goes straight on with the outer
      // loop.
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
    // Only byte b is written for an invalid sequence, so len has to be 1 there: 0 would loop
    // forever and more would drop bytes. 0xFF comes out as \xFF.
    const char32_t cp = decode_utf8(text, pos, len);
    if (cp == kInvalidUtf8) {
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

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to U+10FFFF that is no surrogate, which the parser checks first. U+00E9
// takes two bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Reverses append_debug_quoted and gives nullopt for any malformed escape. The result may hold
// arbitrary bytes, since \x can name ones that are not UTF-8.
std::optional<std::string> parse_debug_quoted(std::string_view form) {
  if (form.size() < 2 || form.front() != '"' || form.back() != '"') return std::nullopt;
  form = form.substr(1, form.size() - 2);
  std::string out;
  out.reserve(form.size());
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // The closing quote is already cut off, so a backslash at the end means that quote was itself
    // escaped.
    if (++i == form.size()) return std::nullopt;
    switch (form[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'x': {
        // One byte that is not UTF-8: two hex digits.
        if (i + 2 >= form.size()) return std::nullopt;
        const int high = hex_digit(form[i + 1]);
        const int low = hex_digit(form[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Leaves i on the last digit; the loop's own increment moves past it.
        i += 2;
        break;
      }
      case 'u': {
        // A code point: \u{hex}, one to six digits.
        if (i + 1 >= form.size() || form[i + 1] != '{') return std::nullopt;
        const std::size_t close = form.find('}', i + 2);
        // The limit of six digits also keeps cp below 2^24, so the sum can't overflow before the
        // range check.
        if (close == std::string_view::npos || close == i + 2 || close - (i + 2) > 6) {
          return std::nullopt;
        }
        char32_t cp = 0;
        for (std::size_t j = i + 2; j < close; ++j) {
          const int digit = hex_digit(form[j]);
          if (digit < 0) return std::nullopt;
          cp = cp * 16 + static_cast<char32_t>(digit);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(out, cp);
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string_view> nearest(std::string_view word,
                                        const std::vector<std::string_view>& candidates) {
  // Optimal string alignment distance over bytes.
  const auto distance = [](std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // Swapped neighbours cost one edit instead of two, so "ab" and "ba" are at distance 1.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  for (std::string_view candidate : candidates) {
    const std::size_t d = distance(word, candidate);
    // Starting from 3 allows at most two edits, and those must be fewer than half the word's
    // length: a 4-byte word allows one, a 5-byte word two. The strict comparison keeps the first
    // of equally near candidates. An empty word matches nothing.
    if (d < best_distance && d * 2 < word.size()) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

// Makes control characters visible but leaves backslashes and quotes alone, so the result can't be
// turned back: a newline and a literal \n look the same.
std::string escape_controls(std::string_view text) {
  const auto is_control = [&text](std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return 1;
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
  };
  std::size_t first = 0;
  while (first < text.size() && is_control(first) == 0) ++first;
  if (first == text.size()) return std::string(text);
  std::string out(text.substr(0, first));
  out.reserve(text.size() + 8);
  for (std::size_t i = first; i < text.size();) {
    const int length = is_control(i);
    if (length == 0) {
      out += text[i++];
      continue;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (length == 2) {
      append_code_point(out, static_cast<unsigned char>(text[i + 1]));
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == 0) {
      out += "\\0";
    } else {
      append_code_point(out, b);
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace text
