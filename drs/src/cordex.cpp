#include "drs/cordex.h"

#include <array>

#include "parser/cordex.h"
#include "parser/vocabulary.h"
#include "text/text.h"

namespace drs {
namespace {

// In the order of the enumeration.
constexpr std::array<std::string_view, 7> kFrequencyWords = {"1hr", "3hr", "6hr", "day",
                                                             "mon", "sem", "fx"};

}  // namespace

std::optional<cordex::Frequency> parser::cordex::lookup_frequency(std::string_view word) {
  const auto index = find_word(word, kFrequencyWords);
  if (!index) return std::nullopt;
  return static_cast<::drs::cordex::Frequency>(*index);
}

namespace cordex {

tl::expected<Frequency, std::string> frequency_from_str(std::string_view text) {
  if (auto value = parser::cordex::lookup_frequency(text)) return *value;
  return tl::unexpected(text::to_lower(text));
}

std::string_view to_string(Frequency frequency) {
  return kFrequencyWords.at(static_cast<std::size_t>(frequency));
}

}  // namespace cordex

std::string InvalidCordexPathError::message() const { return "error parsing CORDEX path: " + text; }

tl::expected<Cordex, InvalidCordexPathError> Cordex::from_path(std::string_view path) {
  tl::expected<Cordex, InvalidCordexPathError> result;  // filled in place, never copied
  std::string_view rest = path;
  if (auto parsed = parser::cordex::parse_cordex_into(rest, *result); !parsed) {
    return tl::unexpected(InvalidCordexPathError{parsed.error().message()});
  }
  return result;
}

}  // namespace drs
