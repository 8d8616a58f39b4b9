#include "drs/cmip5.h"

#include <array>

#include "parser/cmip5.h"
#include "parser/vocabulary.h"
#include "label_text.h"
#include "text/text.h"

namespace drs {
namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, 9> kFrequencyWords = {
    "yr", "mon", "day", "6hr", "3hr", "1hr", "subhr", "monclim", "fx"};
constexpr std::array<std::string_view, 8> kRealmWords = {
    "atmos", "ocean", "land", "landice", "seaice", "aerosol", "atmoschem", "ocnbgchem"};

}  // namespace

namespace parser::cmip5 {

std::optional<::drs::cmip5::Frequency> lookup_frequency(std::string_view word) {
  const auto index = find_word(word, kFrequencyWords);
  if (!index) return std::nullopt;
  return static_cast<::drs::cmip5::Frequency>(*index);
}

std::optional<::drs::cmip5::ModelingRealm> lookup_modeling_realm(std::string_view word) {
  const auto index = find_word(word, kRealmWords);
  if (!index) return std::nullopt;
  return static_cast<::drs::cmip5::ModelingRealm>(*index);
}

}  // namespace parser::cmip5

namespace cmip5 {

tl::expected<Frequency, std::string> frequency_from_str(std::string_view text) {
  if (auto value = parser::cmip5::lookup_frequency(text)) return *value;
  return tl::unexpected(text::to_lower(text));
}

tl::expected<ModelingRealm, std::string> modeling_realm_from_str(std::string_view text) {
  if (auto value = parser::cmip5::lookup_modeling_realm(text)) return *value;
  return tl::unexpected(text::to_lower(text));
}

std::string_view to_string(Frequency frequency) {
  return kFrequencyWords.at(static_cast<std::size_t>(frequency));
}

std::string_view to_string(ModelingRealm realm) {
  return kRealmWords.at(static_cast<std::size_t>(realm));
}

}  // namespace cmip5

std::string EnsembleMember::to_string() const {
  return rip_text(realization, initialization, physics);
}

std::string InvalidCmorPathError::message() const { return "error parsing CMOR path: " + text; }
std::string InvalidEsgfPathError::message() const { return "error parsing ESGF path: " + text; }

tl::expected<Cmip5, InvalidCmorPathError> Cmip5::from_cmor_path(std::string_view path) {
  tl::expected<Cmip5, InvalidCmorPathError> result;  // filled in place, never copied
  std::string_view rest = path;
  if (auto parsed = parser::cmip5::parse_cmor_into(rest, *result); !parsed) {
    return tl::unexpected(InvalidCmorPathError{parsed.error().message()});
  }
  return result;
}

tl::expected<Cmip5, InvalidEsgfPathError> Cmip5::from_esgf_path(std::string_view path) {
  tl::expected<Cmip5, InvalidEsgfPathError> result;  // filled in place, never copied
  std::string_view rest = path;
  if (auto parsed = parser::cmip5::parse_esgf_into(rest, *result); !parsed) {
    return tl::unexpected(InvalidEsgfPathError{parsed.error().message()});
  }
  return result;
}

}  // namespace drs
