// A straight-line scanner for the CMIP6 paths an archive is made of.
//
// It walks the path once with a plain pointer and returns only "parsed" or
// "not parsed here", so none of the error plumbing of the grammar elements is
// paid on the common path. It accepts a subset of what the full grammar
// accepts and fills the record exactly as the full grammar would; anything
// it does not handle (numbers of ten or more digits, sub-experiments with
// non-ASCII digits, grid labels with non-ASCII characters, every malformed
// path) it hands back, and the full grammar then decides and produces the
// error text.

#include "parser/cmip6.h"

namespace drs::parser::cmip6 {
namespace {

DRS_HOT_INLINE std::size_t left(const char* p, const char* end) {
  return static_cast<std::size_t>(end - p);
}

/// The literal `word` at `p`, with at least its length left.
template <std::size_t N>
DRS_HOT_INLINE bool literal_at(const char* p, const char (&word)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (p[i] != word[i]) return false;
  }
  return true;
}

/// Skips one or more "/"; false when there is none.
DRS_HOT_INLINE bool skip_slashes(const char*& p, const char* end) {
  if (p == end || *p != '/') return false;
  do ++p;
  while (p != end && *p == '/');
  return true;
}

/// One or more segment characters, then one or more "/"; the value excludes
/// the slashes.
DRS_HOT_INLINE bool directory(const char*& p, const char* end, std::string_view& value) {
#if defined(__SSE2__)
  // Most directory names and the slashes after them end within sixteen bytes:
  // one block then gives both.
  if (left(p, end) >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned member = ascii_segment_mask(bytes);
    const auto slash =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))));
    const auto n = static_cast<unsigned>(__builtin_ctz(~member));
    if (n != 0 && ((slash >> n) & 1) != 0) {
      const auto k = static_cast<unsigned>(__builtin_ctz(~(slash >> n)));
      if (n + k < 16) {
        value = {p, n};
        p += n + k;
        return true;
      }
    }
  }
#endif
  const std::size_t n = segment_run({p, left(p, end)});
  if (n == 0) return false;
  const char* q = p + n;
  if (!skip_slashes(q, end)) return false;
  value = {p, n};
  p = q;
  return true;
}

/// One or more segment characters, then exactly one "_".
DRS_HOT_INLINE bool name_part(const char*& p, const char* end) {
  const std::size_t n = segment_run({p, left(p, end)});
  if (n == 0 || n == left(p, end) || p[n] != '_') return false;
  p += n + 1;
  return true;
}

/// One to nine ASCII digits (which always fit in 32 bits); longer runs are
/// left to the full grammar.
DRS_HOT_INLINE bool small_number(const char*& p, const char* end, uint32_t& value) {
  const char* q = p;
  if (q == end) return false;
  auto digit = static_cast<uint32_t>(static_cast<unsigned char>(*q - '0'));
  if (digit > 9) return false;
  uint32_t v = digit;
  const char* const last = left(q, end) > 9 ? q + 9 : end;
  while (++q != last) {
    digit = static_cast<uint32_t>(static_cast<unsigned char>(*q - '0'));
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  if (q != end && is_ascii_digit(*q)) return false;
  value = v;
  p = q;
  return true;
}

/// The letter `c`, then a number.
DRS_HOT_INLINE bool tagged_number(const char*& p, const char* end, char c, uint32_t& value) {
  if (p == end || *p != c) return false;
  const char* q = p + 1;
  if (!small_number(q, end, value)) return false;
  p = q;
  return true;
}

/// Optional "none-" or "s" and four ASCII digits and "-", then
/// "r" number "i" number "p" number "f" number. Writes into `member` unless
/// it is null.
DRS_HOT_INLINE bool member(const char*& p, const char* end, MemberId* member) {
  const char* q = p;
  std::optional<std::string_view> subexperiment_id;
  if (q == end) return false;
  if (*q != 'r') {
    if (left(q, end) >= 5 && literal_at(q, "none-")) {
      subexperiment_id = std::string_view(q, 4);
      q += 5;
    } else if (left(q, end) >= 6 && q[0] == 's' && is_ascii_digit(q[1]) && is_ascii_digit(q[2]) &&
               is_ascii_digit(q[3]) && is_ascii_digit(q[4]) && q[5] == '-') {
      subexperiment_id = std::string_view(q, 5);
      q += 6;
    } else {
      return false;
    }
  }
  VariantLabel label;
  if (!tagged_number(q, end, 'r', label.realization) ||
      !tagged_number(q, end, 'i', label.initialization) ||
      !tagged_number(q, end, 'p', label.physics) || !tagged_number(q, end, 'f', label.forcing)) {
    return false;
  }
  if (member) {
    member->subexperiment_id = subexperiment_id;
    member->variant_label = label;
  }
  p = q;
  return true;
}

/// "gm", "gn" and ASCII letters, or "gr" and ASCII letters and digits; the
/// value includes the "g".
DRS_HOT_INLINE bool grid_label(const char*& p, const char* end, std::string_view* value) {
  if (left(p, end) < 2 || p[0] != 'g') return false;
  const char* q = p + 2;
  switch (p[1]) {
    case 'm':
      break;
    case 'n':
      while (q != end && is_ascii_letter(*q)) ++q;
      break;
    case 'r':
      while (q != end && (char_class(*q) & (kDigit | kLetter))) ++q;
      // Letters and digits of other scripts continue the label.
      if (q != end && char_class(*q) == kNonAscii) return false;
      break;
    default:
      return false;
  }
  if (value) *value = {p, left(p, q)};
  p = q;
  return true;
}

/// Two ASCII digits at `p`, with at least two bytes left.
DRS_HOT_INLINE bool digit_pair(const char* p, const char* end) {
  return left(p, end) >= 2 && is_ascii_digit(p[0]) && is_ascii_digit(p[1]);
}
DRS_HOT_INLINE uint32_t pair_value(const char* p) {
  return static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
}

/// Four year digits, then up to five two-digit fields, each present only if
/// the one before it is.
DRS_HOT_INLINE bool date_time(const char*& p, const char* end, PartialDateTime& time) {
  if (!digit_pair(p, end) || !digit_pair(p + 2, end)) return false;
  time.year = static_cast<int32_t>(pair_value(p) * 100 + pair_value(p + 2));
  time.month = std::nullopt;
  time.day = std::nullopt;
  time.hour = std::nullopt;
  time.minute = std::nullopt;
  time.second = std::nullopt;
  const char* q = p + 4;
  if (digit_pair(q, end)) {
    time.month = pair_value(q);
    q += 2;
    if (digit_pair(q, end)) {
      time.day = pair_value(q);
      q += 2;
      if (digit_pair(q, end)) {
        time.hour = pair_value(q);
        q += 2;
        if (digit_pair(q, end)) {
          time.minute = pair_value(q);
          q += 2;
          if (digit_pair(q, end)) {
            time.second = pair_value(q);
            q += 2;
          }
        }
      }
    }
  }
  p = q;
  return true;
}

}  // namespace

bool scan_cmip6_into(std::string_view path, Cmip6& record) {
  const char* p = path.data();
  const char* const end = p + path.size();
  // Every path ends in ".nc" and starts with the directory "CMIP6" ("/" ends
  // a segment run); checking both ends first hands most broken paths (cut
  // short, renamed, or from another tree) straight to the full grammar.
  if (left(p, end) < 6 || !literal_at(end - 3, ".nc") || !literal_at(p, "CMIP6/")) return false;
  p += 5;
  skip_slashes(p, end);
  if (!directory(p, end, record.activity_id) || !directory(p, end, record.institution_id) ||
      !directory(p, end, record.source_id) || !directory(p, end, record.experiment_id) ||
      !member(p, end, &record.member_id) || !skip_slashes(p, end) ||
      !directory(p, end, record.table_id) || !directory(p, end, record.variable_id) ||
      !grid_label(p, end, &record.grid_label) || !skip_slashes(p, end)) {
    return false;
  }
  // Version directory: "v" and one or more digits.
  if (p == end || *p != 'v') return false;
  const char* const version = p;
  ++p;
  const char* const digits = p;
  while (p != end && is_ascii_digit(*p)) ++p;
  if (p == digits) return false;
  record.version = {version, left(version, p)};
  if (!skip_slashes(p, end)) return false;
  // File name: four name parts, the member, the grid label.
  if (!name_part(p, end) || !name_part(p, end) || !name_part(p, end) || !name_part(p, end) ||
      !member(p, end, nullptr) || p == end || *p++ != '_' || !grid_label(p, end, nullptr)) {
    return false;
  }
  // The time range is optional, but a name that goes on with "_" and no
  // valid range cannot end in ".nc" there.
  if (p != end && *p == '_') {
    ++p;
    FileTimeRange& range = record.time_range.emplace();
    if (!date_time(p, end, range.start) || p == end || *p++ != '-' ||
        !date_time(p, end, range.end)) {
      return false;
    }
    if (const std::size_t n = segment_run({p, left(p, end)}); n > 0) {
      range.suffix = std::string_view(p, n);
      p += n;
    }
  } else {
    record.time_range = std::nullopt;
  }
  if (left(p, end) != 3 || !literal_at(p, ".nc")) return false;
  record.path = path;
  return true;
}

}  // namespace drs::parser::cmip6
