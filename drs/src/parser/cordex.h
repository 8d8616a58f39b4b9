#pragma once
// The CORDEX grammar.

#include <optional>
#include <string_view>

#include "drs/cordex.h"
#include "parser/common.h"

namespace drs::parser::cordex {

/// Vocabulary lookup that never allocates for ASCII words.
std::optional<::drs::cordex::Frequency> lookup_frequency(std::string_view word);

/// A segment-class word from the CORDEX frequency table ("MapRes" at the word
/// otherwise); nothing after it is consumed.
Result<::drs::cordex::Frequency> parse_frequency(std::string_view& rest);

/// A whole CORDEX path, up to the end of the text.
Result<Cordex> parse_cordex(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure).
Result<void> parse_cordex_into(std::string_view& rest, Cordex& record);

}  // namespace drs::parser::cordex
