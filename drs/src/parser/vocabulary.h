#pragma once
// Case-insensitive lookup of vocabulary words.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace drs::parser {

/// Index of the word in `table` that equals the lower-cased `word`. ASCII
/// words are lower-cased in place on the stack; only other words are copied.
std::optional<std::size_t> find_word(std::string_view word,
                                     std::span<const std::string_view> table);

}  // namespace drs::parser
