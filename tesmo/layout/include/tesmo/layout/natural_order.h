#pragma once
// Natural order of byte strings, used for version texts and for the order in
// which the walker visits the entries of a directory: "v9" before "v10".

#include <compare>
#include <string>
#include <string_view>

namespace tesmo::layout {

/// Compares `a` and `b` token by token from the left. Where both texts have
/// a run of ASCII digits, the runs compare by numeric value (any length, no
/// overflow) and, for equal values, the run with fewer leading zeros comes
/// first, deciding at that token; anywhere else single bytes compare as
/// unsigned values. A proper prefix comes first. Texts without digits, or
/// whose digit runs have equal lengths, compare exactly as bytes do.
std::strong_ordering natural_compare(std::string_view a, std::string_view b) noexcept;

/// Appends to `key` the natural-order key of `text`: a byte string whose
/// order as unsigned bytes (a proper prefix first) is the natural order of
/// the texts, so that comparing the keys of `a` and `b` gives
/// natural_compare(a, b) for any two texts, equal only for equal texts.
/// Bytes other than digits stand for themselves; a digit run becomes '0',
/// its number of significant digits, those digits and its number of leading
/// zeros, the numbers written so that their bytes order them. Made once per
/// text, keys let a large listing sort by plain byte comparisons.
void append_natural_key(std::string& key, std::string_view text);

namespace detail {
/// natural_compare without its shortcut over the bytes both texts share at
/// the start: token by token from the first byte. The tests hold the two
/// equal; nothing else calls it.
std::strong_ordering natural_compare_from_start(std::string_view a, std::string_view b) noexcept;
}  // namespace detail

/// `natural_compare(a, b) < 0`, for sorting.
struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return natural_compare(a, b) < 0;
  }
};

}  // namespace tesmo::layout
