#pragma once
// Case-insensitive lookup of vocabulary words.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drs::parser {

/// Full Unicode lower-casing (root locale, so "İ" becomes "i" + U+0307 and a
/// final sigma becomes "ς").
std::string to_lower(std::string_view text);

/// Index of the word in `table` that equals the lower-cased `word`. ASCII
/// words are lower-cased in place on the stack; only other words are copied.
std::optional<std::size_t> find_word(std::string_view word,
                                     std::span<const std::string_view> table);

}  // namespace drs::parser
