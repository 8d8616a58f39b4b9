#include "tesmo/ingest/metadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tesmo::ingest {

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

// True when one of the eight bytes of `word` is a control character, a quote
// or a backslash. Each test flags a byte exactly when it matches (a borrow only
// ever spills above a byte that already matched), so the answer is exact.
constexpr bool needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  const uint64_t quote_bits = word ^ (0x22 * kOnes);
  const uint64_t quote = (quote_bits - kOnes) & ~quote_bits & kHigh;
  const uint64_t backslash_bits = word ^ (0x5c * kOnes);
  const uint64_t backslash = (backslash_bits - kOnes) & ~backslash_bits & kHigh;
  return (below_space | quote | backslash) != 0;
}

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Offset of the first byte of `text` at or after `from` that must be escaped,
// or text.size(). Paths and names rarely hold one, so whole words are skipped.
size_t find_escape(std::string_view text, size_t from) {
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (needs_escape(word)) break;
  }
  for (; i < text.size(); ++i) {
    if (needs_escape(static_cast<unsigned char>(text[i]))) return i;
  }
  return i;
}

// Appends `text` as a JSON string literal (RFC 8259): quote, backslash and
// control characters escaped, everything else copied byte for byte.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = find_escape(text, 0); i < text.size(); i = find_escape(text, run_start)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out.push_back('"');
}

// Appends `"key":` followed by `value` as a JSON string. `key_colon` is the
// key with its quotes and the colon already in place, e.g. "\"file\":"; keys are
// fixed literals without characters that need escaping.
void append_member(std::string& out, std::string_view key_colon, std::string_view value) {
  out.append(key_colon);
  append_json_string(out, value);
}

// Appends `value` in decimal, zero-padded on the left to `width` digits.
void append_padded(std::string& out, uint32_t value, size_t width) {
  char digits[10];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (n < width) out.append(width - n, '0');
  out.append(digits + sizeof digits - n, n);
}

// Appends partialdatetime_to_solr_str(dt) to `out`.
void append_solr_datetime(std::string& out, const ::drs::PartialDateTime& dt) {
  // The year takes four characters with its sign counted: -5 is "-005".
  if (dt.year < 0) {
    out.push_back('-');
    append_padded(out, 0U - static_cast<uint32_t>(dt.year), 3);
  } else {
    append_padded(out, static_cast<uint32_t>(dt.year), 4);
  }
  static constexpr std::array<char, 5> kSeparators{'-', '-', 'T', ':', ':'};
  size_t i = 0;
  for (const auto* part : {&dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second}) {
    if (!part->has_value()) break;
    out.push_back(kSeparators[i++]);
    append_padded(out, **part, 2);
  }
}

void append_solr_range(std::string& out, const TimeRange& range) {
  out.push_back('[');
  append_solr_datetime(out, range.start);
  out.append(" TO ");
  append_solr_datetime(out, range.end);
  out.push_back(']');
}

// The range written for a file without one.
constexpr std::string_view kAllTime = "[0000 TO 9999]";

std::string solr_time(const std::optional<TimeRange>& range) {
  if (range) return range->to_solr_string();
  return std::string(kAllTime);
}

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
  out.reserve(20);
  append_solr_datetime(out, dt);
  return out;
}

void append_partialdatetime_solr_str(std::string& out, const ::drs::PartialDateTime& dt) {
  append_solr_datetime(out, dt);
}

std::string TimeRange::to_solr_string() const {
  std::string out;
  out.reserve(48);
  append_solr_range(out, *this);
  return out;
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

std::string Metadata::to_unversioned_identifier() const {
  const std::string* fields[] = {&project,        &product, &institute,  &model,    &experiment,
                                 &time_frequency, &realm,   &cmor_table, &ensemble, &variable};
  size_t size = std::size(fields) - 1;
  for (const auto* f : fields) size += f->size();
  std::string out;
  out.reserve(size);
  for (const auto* f : fields) {
    if (f != fields[0]) out.push_back('.');
    out += *f;
  }
  return out;
}

std::unordered_map<std::string, std::string> Metadata::to_solr_map() const {
  std::unordered_map<std::string, std::string> map;
  map.reserve(13);
  map.emplace("file", path);
  map.emplace("project", project);
  map.emplace("product", product);
  map.emplace("institute", institute);
  map.emplace("model", model);
  map.emplace("experiment", experiment);
  map.emplace("time_frequency", time_frequency);
  map.emplace("realm", realm);
  map.emplace("cmor_table", cmor_table);
  map.emplace("ensemble", ensemble);
  map.emplace("variable", variable);
  if (version) map.emplace("version", *version);
  map.emplace("time", solr_time(time_range));
  return map;
}

void Metadata::append_solr_json(std::string& out, std::string_view dataset_name) const {
  out.push_back('{');
  append_member(out, "\"file\":", path);
  const std::pair<std::string_view, const std::string*> fields[] = {
      {",\"project\":", &project},
      {",\"product\":", &product},
      {",\"institute\":", &institute},
      {",\"model\":", &model},
      {",\"experiment\":", &experiment},
      {",\"time_frequency\":", &time_frequency},
      {",\"realm\":", &realm},
      {",\"cmor_table\":", &cmor_table},
      {",\"ensemble\":", &ensemble},
      {",\"variable\":", &variable}};
  for (const auto& [key_colon, value] : fields) append_member(out, key_colon, *value);
  if (version) append_member(out, ",\"version\":", *version);
  // The time range holds only digits and "-T: []", none of which is escaped.
  out.append(",\"time\":\"");
  if (time_range) {
    append_solr_range(out, *time_range);
  } else {
    out.append(kAllTime);
  }
  out.push_back('"');
  append_member(out, ",\"dataset\":", dataset_name);
  out.push_back('}');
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
  return m;
}

}  // namespace tesmo::ingest
