#include "parser/cmip7.h"

#include "parser/record.h"
#include "parser/try.h"

namespace drs::parser::cmip7 {
namespace {

using ::drs::cmip7::VariantLabel;

/// parse_variant_label, inlined into the path grammar; a null `label` only
/// checks.
DRS_HOT_INLINE Result<void> variant_label_into(std::string_view& rest, VariantLabel* label) {
  std::string_view at = rest;
  DRS_TRY(tag(at, 'r'));
  DRS_ASSIGN(const uint32_t realization, number(at));
  DRS_TRY(tag(at, 'i'));
  DRS_ASSIGN(const uint32_t initialization, number(at));
  // The letter of a decadal start ("i201001b") stands directly before the
  // "p", which is itself a lower-case letter.
  std::optional<char> suffix;
  if (at.size() >= 2 && at[0] >= 'a' && at[0] <= 'z' && at[1] == 'p') {
    suffix = at[0];
    at.remove_prefix(1);
  }
  DRS_TRY(tag(at, 'p'));
  DRS_ASSIGN(const uint32_t physics, number(at));
  DRS_TRY(tag(at, 'f'));
  DRS_ASSIGN(const uint32_t forcing, number(at));
  if (label) {
    *label = VariantLabel{head(rest, static_cast<std::size_t>(at.data() - rest.data())),
                          realization, initialization, suffix, physics, forcing};
  }
  rest = at;
  return {};
}

/// A segment that must be exactly `word`: "Verify" at the segment otherwise
/// ("TakeWhile1" when there is none), then one or more "/".
DRS_HOT_INLINE Result<void> fixed_dir(std::string_view& rest, std::string_view word) {
  std::string_view at = rest;
  DRS_ASSIGN(const std::string_view found, segment(at));
  if (found != word) return fail(rest, ErrorKind::Verify);
  DRS_TRY(slashes(at));
  rest = at;
  return {};
}

/// The directories from the activity on, and the file name.
DRS_HOT_INLINE Result<void> below_era_into(std::string_view& rest, Cmip7& record) {
  std::string_view at = rest;
  DRS_ASSIGN(record.activity_id, path_segment(at));
  DRS_ASSIGN(record.institution_id, path_segment(at));
  DRS_ASSIGN(record.source_id, path_segment(at));
  DRS_ASSIGN(record.experiment_id, path_segment(at));
  DRS_TRY(variant_label_into(at, &record.variant_label));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.region, path_segment(at));
  DRS_ASSIGN(record.frequency, path_segment(at));
  DRS_ASSIGN(record.variable_id, path_segment(at));
  DRS_ASSIGN(record.branding_suffix, path_segment(at));
  DRS_ASSIGN(record.grid_label, parse_grid_label(at));
  DRS_TRY(slashes(at));
  DRS_ASSIGN(record.version, version_dir(at));
  // variable_id, branding_suffix, frequency, region (not stored).
  for (int i = 0; i < 4; ++i) DRS_TRY(name_segment(at));
  DRS_TRY(parse_grid_label(at));
  DRS_TRY(tag(at, '_'));
  // source_id, experiment_id (not stored).
  DRS_TRY(name_segment(at));
  DRS_TRY(name_segment(at));
  DRS_TRY(variant_label_into(at, nullptr));
  optional_time_range(at, record.time_range, false);
  DRS_TRY(end_of_name(at));
  rest = at;
  return {};
}

}  // namespace

Result<VariantLabel> parse_variant_label(std::string_view& rest) {
  VariantLabel label;
  if (auto parsed = variant_label_into(rest, &label); !parsed) return tl::unexpected(parsed.error());
  return label;
}

Result<std::string_view> parse_grid_label(std::string_view& rest) {
  if (rest.empty() || rest[0] != 'g') return fail(rest, ErrorKind::Tag);
  const std::size_t n = alnum_run(tail(rest, 1));
  if (n == 0) return fail(tail(rest, 1), ErrorKind::TakeWhile1);
  const std::string_view value = head(rest, 1 + n);
  rest.remove_prefix(1 + n);
  return value;
}

Result<Cmip7> parse_cmip7(std::string_view& rest) {
  return parse_record<Cmip7, parse_cmip7_into>(rest);
}

Result<void> parse_cmip7_into(std::string_view& rest, Cmip7& record) {
  std::string_view at = rest;
  record.path = rest;
  DRS_TRY(fixed_dir(at, "MIP-DRS7"));
  DRS_TRY(fixed_dir(at, "CMIP7"));
  DRS_TRY(below_era_into(at, record));
  rest = at;
  return {};
}

Result<Cmip7> parse_cmip7_activity(std::string_view& rest) {
  return parse_record<Cmip7, parse_cmip7_activity_into>(rest);
}

Result<void> parse_cmip7_activity_into(std::string_view& rest, Cmip7& record) {
  record.path = rest;
  return below_era_into(rest, record);
}

}  // namespace drs::parser::cmip7
