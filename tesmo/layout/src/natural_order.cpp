#include "tesmo/layout/natural_order.h"

#include <cstddef>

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

}  // namespace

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
