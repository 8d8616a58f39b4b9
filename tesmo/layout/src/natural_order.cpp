#include "tesmo/layout/natural_order.h"

#include <cstddef>
#include <cstdint>

namespace tesmo::layout {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digit_run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// The token-by-token comparison, from positions of `a` and `b` at which
// both start a token.
std::strong_ordering compare_tokens(std::string_view a, std::string_view b, std::size_t i,
                                    std::size_t j) noexcept {
  while (i < a.size() && j < b.size()) {
    if (!is_digit(a[i]) || !is_digit(b[j])) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[j]);
      if (x != y) return x <=> y;
      ++i;
      ++j;
      continue;
    }
    const std::size_t a_end = digit_run_end(a, i);
    const std::size_t b_end = digit_run_end(b, j);
    std::size_t a_sig = i;
    std::size_t b_sig = j;
    while (a_sig < a_end && a[a_sig] == '0') ++a_sig;
    while (b_sig < b_end && b[b_sig] == '0') ++b_sig;
    // More significant digits is the larger value; for as many, the first
    // differing digit decides.
    if (const auto by_length = (a_end - a_sig) <=> (b_end - b_sig); by_length != 0) {
      return by_length;
    }
    for (; a_sig < a_end; ++a_sig, ++b_sig) {
      if (a[a_sig] != b[b_sig]) return a[a_sig] <=> b[b_sig];
    }
    // Equal values: fewer leading zeros first.
    if (const auto by_run = (a_end - i) <=> (b_end - j); by_run != 0) return by_run;
    i = a_end;
    j = b_end;
  }
  return (a.size() - i) <=> (b.size() - j);
}

// Appends `n` so that the bytes of two counts compare as the counts do and
// neither is a prefix of the other: one byte below 255, else 255 followed by
// eight bytes, most significant first.
void append_count(std::string& key, std::size_t n) {
  if (n < 0xff) {
    key += static_cast<char>(n);
    return;
  }
  key += static_cast<char>(0xff);
  const auto wide = static_cast<std::uint64_t>(n);
  for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((wide >> shift) & 0xff);
}

}  // namespace

void append_natural_key(std::string& key, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      std::size_t end = i + 1;
      while (end < text.size() && !is_digit(text[end])) ++end;
      key.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // A digit run compares with another by value, then by its leading
    // zeros; with any other byte as its first digit would, by byte value.
    // Every byte that is not a digit lies below '0' or above '9', so the
    // mark '0' that starts the run orders it as that first digit does. The
    // encoded run is prefix-free: what follows it only counts once the two
    // runs are equal.
    const std::size_t end = digit_run_end(text, i);
    std::size_t significant = i;
    while (significant < end && text[significant] == '0') ++significant;
    key += '0';
    append_count(key, end - significant);
    key.append(text.substr(significant, end - significant));
    append_count(key, significant - i);
    i = end;
  }
}

std::strong_ordering natural_compare(std::string_view a, std::string_view b) noexcept {
  // Names in one directory often share a long prefix. Every token of the
  // common prefix is equal on both sides, except a digit run that reaches
  // the first difference: the comparison starts there, at the first byte
  // that differs or at the start of the digit run ending at it.
  const std::size_t shorter = a.size() < b.size() ? a.size() : b.size();
  std::size_t same = 0;
  while (same < shorter && a[same] == b[same]) ++same;
  std::size_t from = same;
  while (from > 0 && is_digit(a[from - 1])) --from;
  if (from == same && (same == shorter || !is_digit(a[same]) || !is_digit(b[same]))) {
    if (same == shorter) return a.size() <=> b.size();
    return static_cast<unsigned char>(a[same]) <=> static_cast<unsigned char>(b[same]);
  }
  return compare_tokens(a, b, from, from);
}

namespace detail {

std::strong_ordering natural_compare_from_start(std::string_view a, std::string_view b) noexcept {
  return compare_tokens(a, b, 0, 0);
}

}  // namespace detail

}  // namespace tesmo::layout
