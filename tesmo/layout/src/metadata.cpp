#include "tesmo/layout/metadata.h"

#include "tesmo/layout/metadata_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/json_writer.h"
#include "document_text.h"
#include "identity_parts.h"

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
  // The widths of every date-time component, written without a loop.
  if (width == 2 && value < 100) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
  }
  if (width == 4 && value < 10000) {
    p[0] = static_cast<char>('0' + value / 1000);
    p[1] = static_cast<char>('0' + value / 100 % 10);
    p[2] = static_cast<char>('0' + value / 10 % 10);
    p[3] = static_cast<char>('0' + value % 10);
    return p + 4;
  }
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

}  // namespace

char* write_solr_range(char* p, const TimeRange& range) {
  *p++ = '[';
  p = write_solr_datetime(p, range.start);
  std::memcpy(p, " TO ", 4);
  p = write_solr_datetime(p + 4, range.end);
  *p++ = ']';
  return p;
}

namespace {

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

using identity_parts::for_each_part;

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
  return identity_parts::dotted_text(fields, identity);
}

std::string identity_key(const IdentityFields& fields, const DatasetIdentity& identity) {
  return identity_parts::key_text(fields, identity);
}

IdentityDigest identity_digest(std::string_view key) {
  const XXH128_hash_t hash = XXH3_128bits(key.data(), key.size());
  return {hash.low64, hash.high64};
}

IdentityDigest identity_digest(const IdentityFields& fields, const DatasetIdentity& identity) {
  return identity_parts::digest(fields, identity);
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

IdentityDigest Metadata::to_identity_digest() const {
  return identity_digest(identity_fields(), identity);
}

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

namespace {

template <class Record>
Metadata owned(const Record& record) {
  MetadataView view;
  view.assign(record);
  return view.to_metadata();
}

}  // namespace

Metadata metadata_from_cmip5(const ::drs::Cmip5& record) { return owned(record); }

Metadata metadata_from_cordex(const ::drs::Cordex& record) { return owned(record); }

Metadata metadata_from_cordex_cmip6(const ::drs::CordexCmip6& record) { return owned(record); }

}  // namespace tesmo::layout
