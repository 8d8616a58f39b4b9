/*
 * Maps CORDEX frequency words to enumerators and back through one table, and parses CORDEX paths
 * by handing the grammar to parse_path.
 */
#include "drs/cordex.h"

#include <array>

#include "parser/cordex.h"
#include "parser/record.h"
#include "parser/vocabulary.h"

namespace drs {
namespace {

// In the order of the enumeration.
constexpr std::array<std::string_view, 7> kFrequencyWords = {"1hr", "3hr", "6hr", "day",
                                                             "mon", "sem", "fx"};

}  // namespace

// Names in the body are looked up from drs::parser::cordex, where a plain `cordex` would find the
// parser's namespace; hence the leading `::drs::` there, which the return type, looked up from
// drs, does not need.
std::optional<cordex::Frequency> parser::cordex::lookup_frequency(std::string_view word) {
  return find_enumerator<::drs::cordex::Frequency>(word, kFrequencyWords);
}

namespace cordex {

tl::expected<Frequency, std::string> frequency_from_str(std::string_view text) {
  return parser::found_or_lowered(parser::cordex::lookup_frequency(text), text);
}

std::string_view to_string(Frequency frequency) {
  return kFrequencyWords.at(static_cast<std::size_t>(frequency));
}

}  // namespace cordex

std::string InvalidCordexPathError::message() const { return "error parsing CORDEX path: " + text; }

tl::expected<Cordex, InvalidCordexPathError> Cordex::from_path(std::string_view path) {
  return parser::parse_path<Cordex, InvalidCordexPathError, parser::cordex::parse_cordex_into>(path);
}

}  // namespace drs
