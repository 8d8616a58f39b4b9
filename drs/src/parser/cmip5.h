#pragma once
// The CMIP5 grammars (CMOR and ESGF directory layouts).

#include <optional>
#include <string_view>

#include "drs/cmip5.h"
#include "parser/common.h"

namespace drs::parser::cmip5 {

/// Vocabulary lookups that never allocate for ASCII words.
std::optional<::drs::cmip5::Frequency> lookup_frequency(std::string_view word);
std::optional<::drs::cmip5::ModelingRealm> lookup_modeling_realm(std::string_view word);

/// "r" number "i" number "p" number; nothing after it is consumed.
Result<EnsembleMember> parse_ensemble(std::string_view& rest);

/// The optional "_g-..." indicator of a file name; absent (and nothing
/// consumed) when it does not match.
std::optional<GeographicalInfo> parse_geographical_info(std::string_view& rest);

/// A whole CMOR-layout path, up to the end of the text.
Result<Cmip5> parse_cmor(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure).
Result<void> parse_cmor_into(std::string_view& rest, Cmip5& record);

/// A whole ESGF-layout path, up to the end of the text.
Result<Cmip5> parse_esgf(std::string_view& rest);
/// The same, writing into `record` (left unspecified on failure).
Result<void> parse_esgf_into(std::string_view& rest, Cmip5& record);

}  // namespace drs::parser::cmip5
