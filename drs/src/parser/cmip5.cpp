#include "parser/cmip5.h"

#include "parser/record.h"
#include "parser/try.h"

namespace drs::parser::cmip5 {
namespace {

/// A segment-class word converted by `lookup` ("MapRes" at the word when it
/// is not in the table), then one or more "/".
template <class Lookup>
auto vocabulary_dir(std::string_view& rest, Lookup lookup)
    -> Result<typename decltype(lookup(std::string_view{}))::value_type> {
  std::string_view at = rest;
  DRS_ASSIGN(const std::string_view word, segment(at));
  const auto value = lookup(word);
  if (!value) return fail(rest, ErrorKind::MapRes);
  DRS_TRY(slashes(at));
  rest = at;
  return *value;
}

/// Digits, `low`, digits, `high` after `word`; the value is the text after
/// `word`. Nothing is consumed when it does not match.
std::optional<std::string_view> band(std::string_view& rest, std::string_view word, char low,
                                     char high) {
  if (rest.substr(0, word.size()) != word) return std::nullopt;
  const std::string_view value_start = rest.substr(word.size());
  std::string_view at = value_start;
  for (const char letter : {low, high}) {
    const std::size_t digits = digit_run(at);
    if (digits == 0 || digits == at.size() || at[digits] != letter) return std::nullopt;
    at.remove_prefix(digits + 1);
  }
  rest = at;
  return value_start.substr(0, value_start.size() - at.size());
}

/// Variable, MIP table, model and experiment of a file name, then the
/// ensemble label; only the MIP table is kept.
Result<std::string_view> cmor_file_name_head(std::string_view& rest) {
  std::string_view at = rest;
  std::string_view mip_table;
  DRS_TRY(name_segment(at));
  DRS_ASSIGN(mip_table, name_segment(at));
  DRS_TRY(name_segment(at));
  DRS_TRY(name_segment(at));
  DRS_TRY(parse_ensemble(at));
  rest = at;
  return mip_table;
}

/// The directory levels 1 to 7, shared by both layouts.
Result<void> common_dirs(std::string_view& rest, Cmip5& record) {
  DRS_ASSIGN(record.activity, path_segment(rest));
  DRS_ASSIGN(record.product, path_segment(rest));
  DRS_ASSIGN(record.institute, path_segment(rest));
  DRS_ASSIGN(record.model, path_segment(rest));
  DRS_ASSIGN(record.experiment, path_segment(rest));
  DRS_ASSIGN(record.frequency, vocabulary_dir(rest, lookup_frequency));
  DRS_ASSIGN(record.modeling_realm, vocabulary_dir(rest, lookup_modeling_realm));
  return {};
}

Result<EnsembleMember> ensemble_dir(std::string_view& rest) {
  std::string_view at = rest;
  DRS_ASSIGN(const EnsembleMember ensemble, parse_ensemble(at));
  DRS_TRY(slashes(at));
  rest = at;
  return ensemble;
}

/// The optional time range and geographical indicator at the end of a data
/// file name.
void file_name_tail(std::string_view& rest, Cmip5& record) {
  optional_time_range(rest, record.time_range, true);
  record.geographical_info = parse_geographical_info(rest);
}

/// "gridspec_<realm>_fx_<model>_<experiment>_<ensemble>"; nothing is stored.
Result<void> gridspec_file_name(std::string_view& rest) {
  std::string_view at = rest;
  DRS_TRY(tag(at, "gridspec"));
  DRS_TRY(tag(at, '_'));
  const std::string_view realm_at = at;
  DRS_ASSIGN(const std::string_view realm, segment(at));
  if (!lookup_modeling_realm(realm)) return fail(realm_at, ErrorKind::MapRes);
  DRS_TRY(tag(at, '_'));
  DRS_TRY(tag(at, "fx"));
  DRS_TRY(tag(at, '_'));
  DRS_TRY(name_segment(at));
  DRS_TRY(name_segment(at));
  DRS_TRY(parse_ensemble(at));
  rest = at;
  return {};
}

/// Four "_"-terminated segments, then a segment taken as the ensemble without
/// checking its shape, then the optional time range and indicator.
Result<void> esgf_data_file_name(std::string_view& rest, Cmip5& record) {
  std::string_view at = rest;
  for (int i = 0; i < 4; ++i) DRS_TRY(name_segment(at));
  DRS_TRY(segment(at));
  file_name_tail(at, record);
  rest = at;
  return {};
}

}  // namespace

Result<EnsembleMember> parse_ensemble(std::string_view& rest) {
  std::string_view at = rest;
  EnsembleMember ensemble;
  DRS_TRY(tag(at, 'r'));
  DRS_ASSIGN(ensemble.realization, number(at));
  DRS_TRY(tag(at, 'i'));
  DRS_ASSIGN(ensemble.initialization, number(at));
  DRS_TRY(tag(at, 'p'));
  DRS_ASSIGN(ensemble.physics, number(at));
  rest = at;
  return ensemble;
}

std::optional<GeographicalInfo> parse_geographical_info(std::string_view& rest) {
  if (rest.substr(0, 3) != "_g-") return std::nullopt;
  std::string_view at = rest.substr(3);
  GeographicalInfo info;
  BoundingBox box;
  box.lat = band(at, "lat", 'S', 'N');
  box.lon = band(at, "lon", 'W', 'E');
  if (box.lat || box.lon) {
    info.area = box;
  } else {
    const std::size_t letters = letter_run(at);
    if (letters == 0) return std::nullopt;
    info.area = Region{at.substr(0, letters)};
    at.remove_prefix(letters);
  }
  if (!at.empty() && at[0] == '-') {
    if (const std::size_t n = segment_run(at.substr(1)); n > 0) {
      info.averaging = at.substr(1, n);
      at.remove_prefix(1 + n);
    }
  }
  rest = at;
  return info;
}

Result<Cmip5> parse_cmor(std::string_view& rest) {
  return parse_record<Cmip5, parse_cmor_into>(rest);
}

Result<void> parse_cmor_into(std::string_view& rest, Cmip5& record) {
  std::string_view at = rest;
  record.path = rest;
  DRS_TRY(common_dirs(at, record));
  DRS_ASSIGN(record.variable, path_segment(at));
  DRS_ASSIGN(record.ensemble, ensemble_dir(at));
  DRS_ASSIGN(record.mip_table, cmor_file_name_head(at));
  record.version.reset();
  file_name_tail(at, record);
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

Result<Cmip5> parse_esgf(std::string_view& rest) {
  return parse_record<Cmip5, parse_esgf_into>(rest);
}

Result<void> parse_esgf_into(std::string_view& rest, Cmip5& record) {
  std::string_view at = rest;
  record.path = rest;
  DRS_TRY(common_dirs(at, record));
  DRS_ASSIGN(record.mip_table, path_segment(at));
  DRS_ASSIGN(record.ensemble, ensemble_dir(at));
  DRS_ASSIGN(record.version, version_dir(at));
  DRS_ASSIGN(record.variable, path_segment(at));
  // A grid-specification file name first; when that does not match the name
  // is read as a data file, and that form's error is the one reported.
  record.time_range.reset();
  record.geographical_info.reset();
  if (!gridspec_file_name(at)) DRS_TRY(esgf_data_file_name(at, record));
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

}  // namespace drs::parser::cmip5
