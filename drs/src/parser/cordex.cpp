/*
 * Reads a CORDEX path from left to right into a record, directories first and then the file name,
 * whose fields are checked for form but neither stored nor compared with the directories. The
 * caller's text moves only after the whole path has matched.
 */
#include "parser/cordex.h"

#include "parser/cmip5.h"
#include "parser/record.h"
#include "parser/try.h"

namespace drs::parser::cordex {

Result<::drs::cordex::Frequency> parse_frequency(std::string_view& rest) {
  std::string_view at = rest;
  DRS_ASSIGN(const std::string_view word, segment(at));
  const auto frequency = lookup_frequency(word);
  // Reported at `rest`, since `at` is already past the rejected word.
  if (!frequency) return fail(rest, ErrorKind::MapRes);
  rest = at;
  return *frequency;
}

Result<Cordex> parse_cordex(std::string_view& rest) {
  return parse_record<Cordex, parse_cordex_into>(rest);
}

Result<void> parse_cordex_into(std::string_view& rest, Cordex& record) {
  using cmip5::parse_ensemble;
  std::string_view at = rest;
  record.path = rest;
  DRS_ASSIGN(record.activity, path_segment(at));
  DRS_ASSIGN(record.product, path_segment(at));
  DRS_ASSIGN(record.domain, path_segment(at));
  DRS_ASSIGN(record.institution, path_segment(at));
  DRS_ASSIGN(record.driving_model, path_segment(at));
  DRS_ASSIGN(record.experiment, path_segment(at));
  DRS_ASSIGN(record.ensemble, parse_ensemble(at));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.rcm_name, path_segment(at));
  DRS_ASSIGN(record.rcm_version, path_segment(at));
  DRS_ASSIGN(record.frequency, parse_frequency(at));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.variable, path_segment(at));
  // A failed version_dir leaves `at` unchanged, so the file name is read from the same place. The
  // reset clears a value left in a reused record.
  if (auto version = version_dir(at)) {
    record.version = *version;
  } else {
    record.version.reset();
  }
  for (int i = 0; i < 4; ++i) DRS_TRY(name_segment(at));
  DRS_TRY(parse_ensemble(at));
  DRS_TRY(tag(at, '_'));
  DRS_TRY(name_segment(at));
  DRS_TRY(name_segment(at));
  DRS_TRY(parse_frequency(at));
  optional_time_range(at, record.time_range, false);
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

}  // namespace drs::parser::cordex
