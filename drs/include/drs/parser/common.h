#pragma once
// The small grammar elements every layout grammar is assembled from.
//
// Each element takes the remaining text by reference. On success it returns
// its value and advances the text past what it consumed; on failure it
// returns an `Error` holding the remaining text at the point of failure and
// leaves the caller's text unchanged, so an optional element is simply "try,
// and keep the old text on error".

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

inline tl::unexpected<Error> fail(std::string_view at, ErrorKind kind) {
  return tl::unexpected<Error>(Error{at, kind});
}

/// Membership of a non-ASCII scalar value in the segment class (Alphabetic,
/// or general category Nd, Nl or No).
bool is_segment_code_point(char32_t cp);
/// General category Nd, Nl or No.
bool is_numeric_code_point(char32_t cp);

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// Byte length of the run of segment-class characters (letters and digits of
/// any script, and "-") at the start of `text`. Plain ASCII never reaches the
/// Unicode tables.
std::size_t segment_run_slow(std::string_view text, std::size_t pos);
inline std::size_t segment_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '-') {
      ++pos;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return segment_run_slow(text, pos);
    } else {
      break;
    }
  }
  return pos;
}

/// Byte length of the run of alphabetic or numeric characters (the segment
/// class without "-") at the start of `text`.
std::size_t alnum_run_slow(std::string_view text, std::size_t pos);
inline std::size_t alnum_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      ++pos;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return alnum_run_slow(text, pos);
    } else {
      break;
    }
  }
  return pos;
}

inline std::size_t letter_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_letter(text[pos])) ++pos;
  return pos;
}

inline std::size_t digit_run(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  return pos;
}

/// The literal `word`; "Tag" when it is not at the start of `rest`.
inline Result<void> tag(std::string_view& rest, std::string_view word) {
  if (rest.substr(0, word.size()) != word) return fail(rest, ErrorKind::Tag);
  rest.remove_prefix(word.size());
  return {};
}

/// One or more "/" ("TakeWhile1" when there is none).
inline Result<void> slashes(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && rest[n] == '/') ++n;
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  rest.remove_prefix(n);
  return {};
}

/// One or more segment characters ("TakeWhile1" when there is none).
inline Result<std::string_view> segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  const std::string_view value = rest.substr(0, n);
  rest.remove_prefix(n);
  return value;
}

/// One or more segment characters, then one or more "/"; the value excludes
/// the slashes.
inline Result<std::string_view> path_segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  std::size_t end = n;
  while (end < rest.size() && rest[end] == '/') ++end;
  if (end == n) return fail(rest.substr(n), ErrorKind::TakeWhile1);
  const std::string_view value = rest.substr(0, n);
  rest.remove_prefix(end);
  return value;
}

/// One or more segment characters, then exactly one "_" (not part of the value).
inline Result<std::string_view> name_segment(std::string_view& rest) {
  const std::size_t n = segment_run(rest);
  if (n == 0) return fail(rest, ErrorKind::TakeWhile1);
  if (n == rest.size() || rest[n] != '_') return fail(rest.substr(n), ErrorKind::Tag);
  const std::string_view value = rest.substr(0, n);
  rest.remove_prefix(n + 1);
  return value;
}

/// Exactly one "_".
inline Result<void> name_sep(std::string_view& rest) { return tag(rest, "_"); }

/// One or more ASCII digits as an unsigned 32-bit value; leading zeros are
/// allowed. "Digit" at the first digit when none is there or the value does
/// not fit.
inline Result<uint32_t> number(std::string_view& rest) {
  const std::size_t n = digit_run(rest);
  if (n == 0) return fail(rest, ErrorKind::Digit);
  uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    value = value * 10 + static_cast<uint64_t>(rest[i] - '0');
    if (value > UINT32_MAX) return fail(rest, ErrorKind::Digit);
  }
  rest.remove_prefix(n);
  return static_cast<uint32_t>(value);
}

/// "v", one or more ASCII digits, one or more "/"; the value runs from the
/// "v" to the last digit.
inline Result<std::string_view> version_dir(std::string_view& rest) {
  if (rest.empty() || rest[0] != 'v') return fail(rest, ErrorKind::Tag);
  const std::size_t digits = digit_run(rest.substr(1));
  if (digits == 0) return fail(rest.substr(1), ErrorKind::Digit);
  std::size_t end = 1 + digits;
  while (end < rest.size() && rest[end] == '/') ++end;
  if (end == 1 + digits) return fail(rest.substr(1 + digits), ErrorKind::TakeWhile1);
  const std::string_view value = rest.substr(0, 1 + digits);
  rest.remove_prefix(end);
  return value;
}

/// A partial date-time: four year digits, then up to five two-digit fields,
/// each present only if the one before it is. "TakeWhileMN" when the year
/// digits are missing; extra digits are left in place.
inline Result<PartialDateTime> parse_time(std::string_view& rest) {
  const auto two = [](std::string_view text) {
    return static_cast<uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
  };
  const auto has_two = [](std::string_view text) {
    return text.size() >= 2 && is_ascii_digit(text[0]) && is_ascii_digit(text[1]);
  };
  if (rest.size() < 4 || !is_ascii_digit(rest[0]) || !is_ascii_digit(rest[1]) ||
      !is_ascii_digit(rest[2]) || !is_ascii_digit(rest[3])) {
    return fail(rest, ErrorKind::TakeWhileMN);
  }
  PartialDateTime time;
  time.year = static_cast<int32_t>(two(rest) * 100 + two(rest.substr(2)));
  std::string_view at = rest.substr(4);
  std::optional<uint32_t>* const fields[] = {&time.month, &time.day, &time.hour, &time.minute,
                                             &time.second};
  for (std::optional<uint32_t>* field : fields) {
    if (!has_two(at)) break;
    *field = two(at);
    at.remove_prefix(2);
  }
  rest = at;
  return time;
}

/// "_", start, "-", end, then optionally a run of segment characters directly
/// after the end (the suffix, which may begin with "-").
inline Result<FileTimeRange> time_range_with_suffix(std::string_view& rest) {
  std::string_view at = rest;
  if (auto sep = tag(at, "_"); !sep) return tl::unexpected(sep.error());
  auto start = parse_time(at);
  if (!start) return tl::unexpected(start.error());
  if (auto dash = tag(at, "-"); !dash) return tl::unexpected(dash.error());
  auto end = parse_time(at);
  if (!end) return tl::unexpected(end.error());
  FileTimeRange range{*start, *end, std::nullopt};
  if (const std::size_t n = segment_run(at); n > 0) {
    range.suffix = at.substr(0, n);
    at.remove_prefix(n);
  }
  rest = at;
  return range;
}

/// "_", start, "-", end; no suffix.
inline Result<FileTimeRange> time_range(std::string_view& rest) {
  std::string_view at = rest;
  if (auto sep = tag(at, "_"); !sep) return tl::unexpected(sep.error());
  auto start = parse_time(at);
  if (!start) return tl::unexpected(start.error());
  if (auto dash = tag(at, "-"); !dash) return tl::unexpected(dash.error());
  auto end = parse_time(at);
  if (!end) return tl::unexpected(end.error());
  rest = at;
  return FileTimeRange{*start, *end, std::nullopt};
}

/// The literal ".nc" and then the end of the text ("Eof" if text follows).
inline Result<void> end_of_name(std::string_view& rest) {
  std::string_view at = rest;
  if (auto ext = tag(at, ".nc"); !ext) return ext;
  if (!at.empty()) return fail(at, ErrorKind::Eof);
  rest = at;
  return {};
}

}  // namespace drs::parser
