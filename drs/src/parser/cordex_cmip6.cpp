/*
 * Parses a path of a fixed project directory, an optional era, the other directories and a file
 * name whose fields are matched but not stored. Steps advance a local view, so a failure leaves
 * the caller's text in place but may leave the record partly written.
 */
#include "parser/cordex_cmip6.h"

#include "parser/cmip6.h"
#include "parser/record.h"
#include "parser/try.h"

namespace drs::parser::cordex_cmip6 {

Result<CordexCmip6> parse_cordex_cmip6(std::string_view& rest) {
  return parse_record<CordexCmip6, parse_cordex_cmip6_into>(rest);
}

Result<void> parse_cordex_cmip6_into(std::string_view& rest, CordexCmip6& record) {
  using cmip6::parse_variant_label;
  std::string_view at = rest;
  record.path = rest;
  DRS_ASSIGN(record.project_id, segment(at));
  if (record.project_id != "CORDEX-CMIP6") return fail(rest, ErrorKind::Verify);
  DRS_TRY(slashes(at));
  // Some archives put the era of the driving models below the project.
  std::string_view after_era = at;
  // path_segment accepts any well-formed directory, so it runs on a copy: unless the word is
  // "CMIP6", `at` still stands before it and it is read again as the activity.
  if (auto era = path_segment(after_era); era && *era == "CMIP6") {
    record.mip_era = *era;
    at = after_era;
  } else {
    record.mip_era.reset();
  }
  DRS_ASSIGN(record.activity_id, path_segment(at));
  DRS_ASSIGN(record.domain_id, path_segment(at));
  DRS_ASSIGN(record.institution_id, path_segment(at));
  DRS_ASSIGN(record.driving_source_id, path_segment(at));
  DRS_ASSIGN(record.driving_experiment_id, path_segment(at));
  DRS_ASSIGN(record.driving_variant_label, parse_variant_label(at));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.source_id, path_segment(at));
  DRS_ASSIGN(record.version_realization, path_segment(at));
  DRS_ASSIGN(record.frequency, path_segment(at));
  DRS_ASSIGN(record.variable_id, path_segment(at));
  DRS_ASSIGN(record.version, version_dir(at));
  // variable_id, domain_id, driving_source_id, driving_experiment_id (not stored).
  for (int i = 0; i < 4; ++i) DRS_TRY(name_segment(at));
  DRS_TRY(parse_variant_label(at));
  DRS_TRY(tag(at, '_'));
  // institution_id, source_id, version_realization, then the frequency (not stored).
  for (int i = 0; i < 3; ++i) DRS_TRY(name_segment(at));
  // Stops before any "_", because optional_time_range consumes that separator itself; name_segment
  // here would reject "mon.nc" and hide a following range.
  DRS_TRY(segment(at));
  optional_time_range(at, record.time_range, false);
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

}  // namespace drs::parser::cordex_cmip6
