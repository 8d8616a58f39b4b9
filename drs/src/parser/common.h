#pragma once
// The small grammar elements every layout grammar is assembled from.
//
// Each element takes the remaining text by reference. On success it returns
// its value and advances the text past what it consumed; on failure it
// returns an `Error` holding the remaining text at the point of failure and
// leaves the caller's text unchanged, so an optional element is simply "try,
// and keep the old text on error".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "drs/partial_date_time.h"

namespace drs::parser {

/// The kind of a parse failure; its name is written verbatim into messages.
enum class ErrorKind : uint8_t { Tag, TakeWhile1, TakeWhileMN, Digit, Alpha, MapRes, Verify, Eof };

std::string_view kind_name(ErrorKind kind);

struct Error {
  std::string_view input;  // the remaining text where the element failed
  ErrorKind code = ErrorKind::Tag;

  /// `Parsing Error: Error { input: "<input, quoted>", code: <Kind> }`
  std::string message() const;
};

template <class T>
using Result = tl::expected<T, Error>;

// The elements below run for every character of every path; inlining them
// into the layout grammars is what keeps a parse at a few hundred cycles.
#if defined(__GNUC__) || defined(__clang__)
#define DRS_HOT_INLINE inline __attribute__((always_inline))
#else
#define DRS_HOT_INLINE inline
#endif

inline tl::unexpected<Error> fail(std::string_view at, ErrorKind kind) {
  return tl::unexpected<Error>(Error{at, kind});
}

/// Membership of a non-ASCII scalar value in the segment class (Alphabetic,
/// or general category Nd, Nl or No).
bool is_segment_code_point(char32_t cp);
/// General category Nd, Nl or No.
bool is_numeric_code_point(char32_t cp);

/// Unchecked slices; callers guarantee `n <= text.size()`. (string_view::substr
/// checks its bounds and may throw, which keeps it out of the inlined code.)
DRS_HOT_INLINE std::string_view head(std::string_view text, std::size_t n) {
  return {text.data(), n};
}
DRS_HOT_INLINE std::string_view tail(std::string_view text, std::size_t n) {
  return {text.data() + n, text.size() - n};
}

/// Classes of the bytes below 0x80, and a flag for the bytes from 0x80 up
/// (which start or continue a multi-byte character).
enum CharClass : uint8_t {
  kDigit = 1,     // "0" to "9"
  kLetter = 2,    // "A" to "Z", "a" to "z"
  kDash = 4,      // "-"
  kNonAscii = 8,  // 0x80 to 0xFF
};
inline constexpr auto kCharClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = kLetter;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = kLetter;
  table['-'] = kDash;
  for (std::size_t c = 0x80; c < 256; ++c) table[c] = kNonAscii;
  return table;
}();
inline uint8_t char_class(char c) { return kCharClasses[static_cast<unsigned char>(c)]; }

inline bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_ascii_letter(char c) { return char_class(c) == kLetter; }

/// Byte length of the run of segment-class characters (letters and digits of
/// any script, and "-") at the start of `text`. Plain ASCII never reaches the
/// Unicode tables.
std::size_t segment_run_slow(std::string_view text, std::size_t pos);
DRS_HOT_INLINE std::size_t segment_run(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p != end && (char_class(*p) & (kDigit | kLetter | kDash))) ++p;
  if (p != end && char_class(*p) == kNonAscii) {
    return segment_run_slow(text, static_cast<std::size_t>(p - begin));
  }
  return static_cast<std::size_t>(p - begin);
}

/// Byte length of the run of alphabetic or numeric characters (the segment
/// class without "-") at the start of `text`.
std::size_t alnum_run_slow(std::string_view text, std::size_t pos);
DRS_HOT_INLINE std::size_t alnum_run(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p != end && (char_class(*p) & (kDigit | kLetter))) ++p;
  if (p != end && char_class(*p) == kNonAscii) {
    return alnum_run_slow(text, static_cast<std::size_t>(p - begin));
  }
  return static_cast<std::size_t>(p - begin);
}

DRS_HOT_INLINE std::size_t letter_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_letter(text[pos])) ++pos;
  return pos;
}

DRS_HOT_INLINE std::size_t digit_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  return pos;
}

/// The literal `word`; "Tag" when it is not at the start of `rest`.
DRS_HOT_INLINE Result<void> tag(std::string_view& rest, std::string_view word) {
  if (rest.size() < word.size() || head(rest, word.size()) != word) {
    return fail(rest, ErrorKind::Tag);
  }
  rest.remove_prefix(word.size());
  return {};
}

/// The single character `c`; "Tag" when it is not at the start of `rest`.
DRS_HOT_INLINE Result<void> tag(std::string_view& rest, char c) {
  if (rest.empty() || rest[0] != c) return fail(rest, ErrorKind::Tag);
  rest.remove_prefix(1);
  return {};
}

/// One or more "/" ("TakeWhile1" when there is none).
DRS_HOT_INLINE Result<void> slashes(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] == '/') ++n;
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  rest.remove_prefix(n);
  return {};
}

/// One or more segment characters ("TakeWhile1" when there is none).
DRS_HOT_INLINE Result<std::string_view> segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  const std::string_view value = head(rest, n);
  rest.remove_prefix(n);
  return value;
}

/// One or more segment characters, then one or more "/"; the value excludes
/// the slashes.
DRS_HOT_INLINE Result<std::string_view> path_segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  std::size_t end = n;
  while (end < rest.size() && rest[end] == '/') ++end;
  if (end == n) return fail(tail(rest, n), ErrorKind::TakeWhile1);
  const std::string_view value = head(rest, n);
  rest.remove_prefix(end);
  return value;
}

/// One or more segment characters, then exactly one "_" (not part of the value).
DRS_HOT_INLINE Result<std::string_view> name_segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  if (n == rest.size() || rest[n] != '_') return fail(tail(rest, n), ErrorKind::Tag);
  const std::string_view value = head(rest, n);
  rest.remove_prefix(n + 1);
  return value;
}

/// Exactly one "_".
DRS_HOT_INLINE Result<void> name_sep(std::string_view& rest) { return tag(rest, '_'); }

/// One or more ASCII digits as an unsigned 32-bit value; leading zeros are
/// allowed. "Digit" at the first digit when none is there or the value does
/// not fit.
DRS_HOT_INLINE Result<uint32_t> number(std::string_view& rest) {
  const char* const p = rest.data();
  const std::size_t size = rest.size();
  // Nine digits always fit in 32 bits, so only longer runs check for overflow.
  const std::size_t unchecked = size < 9 ? size : 9;
  std::size_t n = 0;
  uint64_t value = 0;
  while (n < unchecked && is_ascii_digit(p[n])) {
    value = value * 10 + static_cast<uint64_t>(p[n] - '0');
    ++n;
  }
  if (n == 0) return fail(rest, ErrorKind::Digit);
  if (n == 9) {
    while (n < size && is_ascii_digit(p[n])) {
      value = value * 10 + static_cast<uint64_t>(p[n] - '0');
      if (value > UINT32_MAX) return fail(rest, ErrorKind::Digit);
      ++n;
    }
  }
  rest.remove_prefix(n);
  return static_cast<uint32_t>(value);
}

/// "v", one or more ASCII digits, one or more "/"; the value runs from the
/// "v" to the last digit.
DRS_HOT_INLINE Result<std::string_view> version_dir(std::string_view& rest) {
  if (rest.empty() || rest[0] != 'v') return fail(rest, ErrorKind::Tag);
  const std::size_t digits = digit_run(tail(rest, 1));
  if (digits == 0) return fail(tail(rest, 1), ErrorKind::Digit);
  std::size_t end = 1 + digits;
  while (end < rest.size() && rest[end] == '/') ++end;
  if (end == 1 + digits) return fail(tail(rest, 1 + digits), ErrorKind::TakeWhile1);
  const std::string_view value = head(rest, 1 + digits);
  rest.remove_prefix(end);
  return value;
}

/// A partial date-time: four year digits, then up to five two-digit fields,
/// each present only if the one before it is. "TakeWhileMN" when the year
/// digits are missing; extra digits are left in place. Writes into `time`
/// (left unspecified on failure).
DRS_HOT_INLINE Result<void> parse_time_into(std::string_view& rest, PartialDateTime& time) {
  const auto two = [](const char* p) {
    return static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
  };
  if (rest.size() < 4 || !is_ascii_digit(rest[0]) || !is_ascii_digit(rest[1]) ||
      !is_ascii_digit(rest[2]) || !is_ascii_digit(rest[3])) {
    return fail(rest, ErrorKind::TakeWhileMN);
  }
  const char* p = rest.data();
  const std::size_t size = rest.size();
  time.year = static_cast<int32_t>(two(p) * 100 + two(p + 2));
  time.month = std::nullopt;
  time.day = std::nullopt;
  time.hour = std::nullopt;
  time.minute = std::nullopt;
  time.second = std::nullopt;
  // Each field is read only when the one before it was; the first absent one
  // ends the date-time.
  const auto pair_at = [&](std::size_t pos) {
    return pos + 2 <= size && is_ascii_digit(p[pos]) && is_ascii_digit(p[pos + 1]);
  };
  std::size_t pos = 4;
  if (pair_at(pos)) {
    time.month = two(p + pos);
    pos += 2;
    if (pair_at(pos)) {
      time.day = two(p + pos);
      pos += 2;
      if (pair_at(pos)) {
        time.hour = two(p + pos);
        pos += 2;
        if (pair_at(pos)) {
          time.minute = two(p + pos);
          pos += 2;
          if (pair_at(pos)) {
            time.second = two(p + pos);
            pos += 2;
          }
        }
      }
    }
  }
  rest.remove_prefix(pos);
  return {};
}

inline Result<PartialDateTime> parse_time(std::string_view& rest) {
  PartialDateTime time;
  if (auto parsed = parse_time_into(rest, time); !parsed) return tl::unexpected(parsed.error());
  return time;
}

/// "_", start, "-", end, then, when `with_suffix`, optionally a run of
/// segment characters directly after the end (the suffix, which may begin
/// with "-"). Writes into `range` (left unspecified on failure).
DRS_HOT_INLINE Result<void> time_range_into(std::string_view& rest, FileTimeRange& range,
                                            bool with_suffix) {
  std::string_view at = rest;
  if (auto sep = tag(at, '_'); !sep) return sep;
  if (auto start = parse_time_into(at, range.start); !start) return start;
  if (auto dash = tag(at, '-'); !dash) return dash;
  if (auto end = parse_time_into(at, range.end); !end) return end;
  range.suffix = std::nullopt;
  if (with_suffix) {
    if (const std::size_t n = segment_run(at); n > 0) {
      range.suffix = head(at, n);
      at.remove_prefix(n);
    }
  }
  rest = at;
  return {};
}

/// The optional time range of a file name: absent, with the text unchanged,
/// when it does not match.
DRS_HOT_INLINE void optional_time_range(std::string_view& rest, std::optional<FileTimeRange>& range,
                                        bool with_suffix) {
  range.emplace();
  if (!time_range_into(rest, *range, with_suffix)) range.reset();
}

/// "_", start, "-", end, optional suffix.
inline Result<FileTimeRange> time_range_with_suffix(std::string_view& rest) {
  FileTimeRange range;
  if (auto parsed = time_range_into(rest, range, true); !parsed) {
    return tl::unexpected(parsed.error());
  }
  return range;
}

/// "_", start, "-", end; no suffix.
inline Result<FileTimeRange> time_range(std::string_view& rest) {
  FileTimeRange range;
  if (auto parsed = time_range_into(rest, range, false); !parsed) {
    return tl::unexpected(parsed.error());
  }
  return range;
}

/// The literal ".nc" and then the end of the text ("Eof" if text follows).
DRS_HOT_INLINE Result<void> end_of_name(std::string_view& rest) {
  std::string_view at = rest;
  if (auto ext = tag(at, ".nc"); !ext) return ext;
  if (!at.empty()) return fail(at, ErrorKind::Eof);
  rest = at;
  return {};
}

}  // namespace drs::parser
