#pragma once
// Case-insensitive lookup of vocabulary words.

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"

namespace drs::parser {

/// Index of the word in `table` that equals the lower-cased `word`. ASCII
/// words are lower-cased in place on the stack; only other words are copied.
std::optional<std::size_t> find_word(std::string_view word,
                                     std::span<const std::string_view> table);

/// The enumerator of `Enum` whose word is `word`, case-insensitively; `table`
/// lists the words in the order of the enumerators.
template <class Enum>
std::optional<Enum> find_enumerator(std::string_view word,
                                    std::span<const std::string_view> table) {
  const auto index = find_word(word, table);
  if (!index) return std::nullopt;
  return static_cast<Enum>(*index);
}

/// `value` when the word was found, else the lower-cased word as the error:
/// what the public *_from_str functions return.
template <class Enum>
tl::expected<Enum, std::string> found_or_lowered(std::optional<Enum> value,
                                                 std::string_view word) {
  if (value) return *value;
  return tl::unexpected(text::to_lower(word));
}

}  // namespace drs::parser
