/*
 * Ties the public CMIP5 types to the path grammars and holds the word tables of the two
 * vocabularies. Lookups search a table for a word and to_string indexes the same table with the
 * enumerator, so both directions agree as long as table and enumeration keep one order. The path
 * entry points choose their grammar at compile time.
 */
#include "drs/cmip5.h"

#include <array>

#include "parser/cmip5.h"
#include "parser/record.h"
#include "parser/vocabulary.h"

namespace drs {
namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, 9> kFrequencyWords = {
    "yr", "mon", "day", "6hr", "3hr", "1hr", "subhr", "monclim", "fx"};
// The position is the enumerator's value: "seaice" stands at index 4, so a word moved or inserted
// here needs the same change in the enumeration.
constexpr std::array<std::string_view, 8> kRealmWords = {
    "atmos", "ocean", "land", "landice", "seaice", "aerosol", "atmoschem", "ocnbgchem"};

}  // namespace

namespace parser::cmip5 {

std::optional<::drs::cmip5::Frequency> lookup_frequency(std::string_view word) {
  return find_enumerator<::drs::cmip5::Frequency>(word, kFrequencyWords);
}

std::optional<::drs::cmip5::ModelingRealm> lookup_modeling_realm(std::string_view word) {
  return find_enumerator<::drs::cmip5::ModelingRealm>(word, kRealmWords);
}

}  // namespace parser::cmip5

namespace cmip5 {

tl::expected<Frequency, std::string> frequency_from_str(std::string_view text) {
  return parser::found_or_lowered(parser::cmip5::lookup_frequency(text), text);
}

tl::expected<ModelingRealm, std::string> modeling_realm_from_str(std::string_view text) {
  return parser::found_or_lowered(parser::cmip5::lookup_modeling_realm(text), text);
}

std::string_view to_string(Frequency frequency) {
  // at() checks the index, so a value cast from outside the enumeration throws instead of reading
  // past the table.
  return kFrequencyWords.at(static_cast<std::size_t>(frequency));
}

std::string_view to_string(ModelingRealm realm) {
  return kRealmWords.at(static_cast<std::size_t>(realm));
}

}  // namespace cmip5

std::string EnsembleMember::to_string() const {
  return std::string(text().view());
}

std::string InvalidCmorPathError::message() const { return "error parsing CMOR path: " + text; }
std::string InvalidEsgfPathError::message() const { return "error parsing ESGF path: " + text; }

tl::expected<Cmip5, InvalidCmorPathError> Cmip5::from_cmor_path(std::string_view path) {
  return parser::parse_path<Cmip5, InvalidCmorPathError, parser::cmip5::parse_cmor_into>(path);
}

// The ESGF grammar also fills the version, which the CMOR grammar clears.
tl::expected<Cmip5, InvalidEsgfPathError> Cmip5::from_esgf_path(std::string_view path) {
  return parser::parse_path<Cmip5, InvalidEsgfPathError, parser::cmip5::parse_esgf_into>(path);
}

}  // namespace drs
