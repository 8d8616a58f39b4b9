#include "tesmo/layout/metadata.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/json_writer.h"

namespace tesmo::layout {

namespace {

// The components of a date-time in order, cut at the first absent one: a
// component that follows an absent one is never written nor checked.
struct Components {
  std::array<int64_t, 6> values{};
  size_t count = 0;
};

Components leading_components(const ::drs::PartialDateTime& dt) {
  Components c;
  c.values[c.count++] = dt.year;
  for (const auto* part : {&dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second}) {
    if (!part->has_value()) break;
    c.values[c.count++] = **part;
  }
  return c;
}

bool components_in_range(const Components& c) {
  // Upper bounds of month, day, hour, minute, second; lower bounds of 1 for
  // month and day. The year is not limited.
  static constexpr std::array<int64_t, 6> kMin{INT64_MIN, 1, 1, 0, 0, 0};
  static constexpr std::array<int64_t, 6> kMax{INT64_MAX, 12, 31, 24, 59, 59};
  for (size_t i = 1; i < c.count; ++i) {
    if (c.values[i] < kMin[i] || c.values[i] > kMax[i]) return false;
  }
  return true;
}

// Writes `value` in decimal at `p`, zero-padded on the left to `width`
// digits; returns the end.
char* write_padded(char* p, uint32_t value, size_t width) {
  char digits[10];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; width > n; --width) *p++ = '0';
  std::memcpy(p, digits + sizeof digits - n, n);
  return p + n;
}

// The longest date-time text: an eleven-character year and five components
// of a separator and up to ten digits each.
constexpr size_t kMaxDatetime = 11 + 5 * 11;
constexpr size_t kMaxRange = 2 * kMaxDatetime + 6;

// Writes partialdatetime_to_solr_str(dt) at `p`; returns the end.
char* write_solr_datetime(char* p, const ::drs::PartialDateTime& dt) {
  // The year takes four characters with its sign counted: -5 is "-005".
  if (dt.year < 0) {
    *p++ = '-';
    p = write_padded(p, 0U - static_cast<uint32_t>(dt.year), 3);
  } else {
    p = write_padded(p, static_cast<uint32_t>(dt.year), 4);
  }
  static constexpr std::array<char, 5> kSeparators{'-', '-', 'T', ':', ':'};
  size_t i = 0;
  for (const auto* part : {&dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second}) {
    if (!part->has_value()) break;
    *p++ = kSeparators[i++];
    p = write_padded(p, **part, 2);
  }
  return p;
}

// Writes "[start TO end]" at `p`; returns the end.
char* write_solr_range(char* p, const TimeRange& range) {
  *p++ = '[';
  p = write_solr_datetime(p, range.start);
  std::memcpy(p, " TO ", 4);
  p = write_solr_datetime(p + 4, range.end);
  *p++ = ']';
  return p;
}

// The range written for a file without one.
constexpr std::string_view kAllTime = "[0000 TO 9999]";

// The members of a record's search document in their order, with "dataset"
// last when a dataset name is given. The values are views into the record
// and into `time`, so the members are made in place and never copied.
class SolrMembers {
 public:
  SolrMembers(const Metadata& m, std::optional<std::string_view> dataset) {
    add("file", m.path);
    add("project", m.project);
    add("product", m.product);
    add("institute", m.institute);
    add("model", m.model);
    add("experiment", m.experiment);
    add("time_frequency", m.time_frequency);
    add("realm", m.realm);
    add("cmor_table", m.cmor_table);
    add("ensemble", m.ensemble);
    add("variable", m.variable);
    if (m.version) add("version", *m.version);
    if (m.time_range) {
      add("time", std::string_view(time_, write_solr_range(time_, *m.time_range) - time_));
    } else {
      add("time", kAllTime);
    }
    if (dataset) add("dataset", *dataset);
  }
  SolrMembers(const SolrMembers&) = delete;
  SolrMembers& operator=(const SolrMembers&) = delete;

  std::span<const json::Member> members() const { return {members_.data(), count_}; }

 private:
  void add(std::string_view key, std::string_view value) { members_[count_++] = {key, value}; }

  std::array<json::Member, 14> members_;
  size_t count_ = 0;
  char time_[kMaxRange];
};

std::optional<TimeRange> to_time_range(const std::optional<::drs::FileTimeRange>& range) {
  if (!range) return std::nullopt;
  return TimeRange{range->start, range->end};
}

std::optional<std::string> to_owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::string partialdatetime_to_solr_str(const ::drs::PartialDateTime& dt) {
  std::string out;
  append_partialdatetime_solr_str(out, dt);
  return out;
}

void append_partialdatetime_solr_str(std::string& out, const ::drs::PartialDateTime& dt) {
  char text[kMaxDatetime];
  out.append(text, write_solr_datetime(text, dt));
}

std::string TimeRange::to_solr_string() const {
  char text[kMaxRange];
  return std::string(text, write_solr_range(text, *this));
}

bool TimeRange::is_valid_date_range() const {
  const Components s = leading_components(start);
  const Components e = leading_components(end);
  if (!components_in_range(s) || !components_in_range(e)) return false;
  const size_t common = std::min(s.count, e.count);
  for (size_t i = 0; i < common; ++i) {
    if (s.values[i] < e.values[i]) return true;
    if (s.values[i] > e.values[i]) return false;
  }
  return true;
}

namespace {

constexpr std::size_t kEnsemble = 8;
constexpr std::size_t kVariable = 9;

// Calls `each` with every part of the identity in order: the ten fields
// (the member in the ensemble's place, the variable unless left out), the
// region and the grid label where there are ones, and the further levels.
template <typename Each>
void for_each_part(const IdentityFields& fields, const DatasetIdentity& identity,
                   bool with_variable, Each&& each) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == kVariable && !with_variable) continue;
    each(i == kEnsemble && !identity.member.empty() ? std::string_view(identity.member)
                                                     : fields[i]);
  }
  if (!identity.region.empty()) each(std::string_view(identity.region));
  if (!identity.grid_label.empty()) each(std::string_view(identity.grid_label));
  for (const std::string& level : identity.levels) each(std::string_view(level));
}

// Appends `part` to a group: as it is, or with "%" and "." written as
// "%25" and "%2E" when it holds either.
void append_group_part(std::string& out, std::string_view part) {
  if (part.find_first_of(".%") == std::string_view::npos) {
    out += part;
    return;
  }
  for (const char c : part) {
    if (c == '%') {
      out += "%25";
    } else if (c == '.') {
      out += "%2E";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string unversioned_identifier(const IdentityFields& fields, const DatasetIdentity& identity) {
  std::size_t size = 0;
  for_each_part(fields, identity, true, [&](std::string_view part) { size += part.size() + 1; });
  std::string out;
  out.reserve(size);
  bool first = true;
  for_each_part(fields, identity, true, [&](std::string_view part) {
    if (!first) out.push_back('.');
    first = false;
    out += part;
  });
  return out;
}

std::string identity_key(const IdentityFields& fields, const DatasetIdentity& identity) {
  std::string out;
  auto append = [&out](std::string_view part) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, part.size()).ptr);
    out.push_back(':');
    out += part;
  };
  // The region and the grid label are written also where they are empty, so
  // that a level can never take their place.
  std::size_t size = 0;
  for_each_part(fields, identity, true, [&](std::string_view part) { size += part.size() + 5; });
  out.reserve(size + 2);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    append(i == kEnsemble && !identity.member.empty() ? std::string_view(identity.member)
                                                       : fields[i]);
  }
  append(identity.region);
  append(identity.grid_label);
  for (const std::string& level : identity.levels) append(level);
  return out;
}

std::string catalog_group(std::string_view dataset_name, const IdentityFields& fields,
                          const DatasetIdentity& identity,
                          const std::optional<std::string_view>& version) {
  std::string out;
  append_group_part(out, dataset_name);
  for_each_part(fields, identity, false, [&](std::string_view part) {
    out.push_back('.');
    append_group_part(out, part);
  });
  if (version) {
    out.push_back('.');
    append_group_part(out, *version);
  }
  return out;
}

IdentityFields Metadata::identity_fields() const {
  return {project, product, institute, model, experiment, time_frequency, realm, cmor_table,
          ensemble, variable};
}

std::string Metadata::to_unversioned_identifier() const {
  return unversioned_identifier(identity_fields(), identity);
}

std::string Metadata::to_identity_key() const { return identity_key(identity_fields(), identity); }

std::unordered_map<std::string, std::string> Metadata::to_solr_map() const {
  const SolrMembers document(*this, std::nullopt);
  std::unordered_map<std::string, std::string> map;
  map.reserve(document.members().size());
  for (const json::Member& m : document.members()) map.emplace(m.key, m.value);
  return map;
}

void Metadata::append_solr_json(std::string& out, std::string_view dataset_name) const {
  const SolrMembers document(*this, dataset_name);
  json::append_object(out, document.members());
}

Metadata metadata_from_cmip5(const ::drs::Cmip5& record) {
  Metadata m;
  m.path.assign(record.path);
  m.project.assign(record.activity);
  m.product.assign(record.product);
  m.institute.assign(record.institute);
  m.model.assign(record.model);
  m.experiment.assign(record.experiment);
  m.time_frequency.assign(::drs::cmip5::to_string(record.frequency));
  m.realm.assign(::drs::cmip5::to_string(record.modeling_realm));
  m.cmor_table.assign(record.mip_table);
  m.ensemble = record.ensemble.to_string();
  m.variable.assign(record.variable);
  m.version = to_owned(record.version);
  m.time_range = to_time_range(record.time_range);
  return m;
}

DatasetIdentity cordex_identity(const ::drs::Cordex& record) {
  DatasetIdentity identity;
  identity.levels.emplace_back(record.product);
  return identity;
}

Metadata metadata_from_cordex(const ::drs::Cordex& record) {
  Metadata m;
  m.path.assign(record.path);
  m.project.assign(record.activity);
  m.product.assign(record.domain);
  m.institute.assign(record.institution);
  m.model.reserve(record.driving_model.size() + record.rcm_name.size() +
                  record.rcm_version.size() + 2);
  m.model.append(record.driving_model).append("-").append(record.rcm_name).append("-").append(
      record.rcm_version);
  m.experiment.assign(record.experiment);
  m.time_frequency.assign(::drs::cordex::to_string(record.frequency));
  m.realm = "atmos";
  m.cmor_table = "atmos";
  m.ensemble = record.ensemble.to_string();
  m.variable.assign(record.variable);
  m.version = to_owned(record.version);
  m.time_range = to_time_range(record.time_range);
  m.identity = cordex_identity(record);
  return m;
}

DatasetIdentity cordex_cmip6_identity(const ::drs::CordexCmip6& record) {
  DatasetIdentity identity;
  identity.levels.emplace_back(record.activity_id);
  return identity;
}

Metadata metadata_from_cordex_cmip6(const ::drs::CordexCmip6& record) {
  Metadata m;
  m.path.assign(record.path);
  m.project.assign(record.project_id);
  m.product.assign(record.domain_id);
  m.institute.assign(record.institution_id);
  m.model.reserve(record.driving_source_id.size() + record.source_id.size() +
                  record.version_realization.size() + 2);
  m.model.append(record.driving_source_id)
      .append("-")
      .append(record.source_id)
      .append("-")
      .append(record.version_realization);
  m.experiment.assign(record.driving_experiment_id);
  m.time_frequency.assign(record.frequency);
  m.realm = "atmos";
  m.cmor_table = "atmos";
  m.ensemble = record.driving_variant_label.to_string();
  m.variable.assign(record.variable_id);
  m.version.emplace(record.version);
  m.time_range = to_time_range(record.time_range);
  m.identity = cordex_cmip6_identity(record);
  return m;
}

}  // namespace tesmo::layout
