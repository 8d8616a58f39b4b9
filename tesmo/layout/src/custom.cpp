#include "tesmo/layout/custom.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/path.h"
#include "base/log.h"

namespace tesmo::layout {

namespace {


// The stem of a file name: without the text after the last dot, unless that
// dot is the first character.
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

tl::expected<TimeRange, TimeRangeError> parse_time_range(std::string_view value) {
  const std::vector<std::string_view> sections = split(value, '-');
  if (sections.size() != 2) {
    return tl::make_unexpected(TimeRangeError::wrong_number_of_date_sections(sections.size()));
  }
  auto start = ::drs::PartialDateTime::from_str(sections[0]);
  auto end = ::drs::PartialDateTime::from_str(sections[1]);
  if (!start || !end) return tl::make_unexpected(TimeRangeError::unparsable());
  return TimeRange{*start, *end};
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += log::debug_str(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string TimeRangeError::message() const {
  if (!sections_) return "unable to parse given string as time range";
  return fmt::format("incorrect number of date sections: has {}, expected 2", *sections_);
}

std::string CustomError::message() const {
  struct Message {
    std::string operator()(const WrongNumberOfPathParts& e) const {
      return fmt::format("incorrect number of path parts: has {}, expected {}", e.has, e.expected);
    }
    std::string operator()(const WrongNumberOfFileNameParts& e) const {
      return fmt::format("incorrect number of file name parts: has {}, expected {}", e.has,
                         e.expected);
    }
    std::string operator()(const NoFileName&) const {
      return "no file name found, this may be a directory";
    }
    std::string operator()(const MissingRequiredValues& e) const {
      return "missing required values: needs " + debug_list(e.names);
    }
    std::string operator()(const InvalidTimeRange& e) const {
      return "time_range value was not in valid format: " + e.error.message();
    }
  };
  return std::visit(Message{}, reason);
}

Metadata Custom::to_metadata() const {
  Metadata m;
  m.path = std::string(path);
  m.project = std::string(project);
  m.product = std::string(product);
  m.institute = std::string(institute);
  m.model = std::string(model);
  m.experiment = std::string(experiment);
  m.time_frequency = std::string(time_frequency);
  m.realm = std::string(realm);
  m.cmor_table = std::string(cmor_table);
  m.ensemble = std::string(ensemble);
  m.variable = std::string(variable);
  if (version) m.version = std::string(*version);
  m.time_range = time_range;
  m.identity.levels.assign(levels.begin(), levels.end());
  return m;
}

tl::expected<Custom, CustomError> CustomLayout::metadata_from_path(
    std::string_view relative_path) const {
  const std::vector<std::string_view> components = path::path_components(relative_path);
  if (components.size() != parts_dir.size() + 1) {
    return tl::make_unexpected(CustomError{
        CustomError::WrongNumberOfPathParts{components.size(), parts_dir.size() + 1}});
  }

  const std::string_view name = components.back();
  if (name == "/" || name == "." || name == "..") {
    return tl::make_unexpected(CustomError{CustomError::NoFileName{}});
  }
  const std::vector<std::string_view> pieces = split(file_stem(name), '_');
  if (pieces.size() != parts_file_name.size()) {
    return tl::make_unexpected(CustomError{
        CustomError::WrongNumberOfFileNameParts{pieces.size(), parts_file_name.size()}});
  }

  // Later insertions win: defaults, then directory levels, then file-name pieces.
  std::unordered_map<std::string_view, std::string_view> values;
  values.reserve(defaults.size() + parts_dir.size() + pieces.size());
  for (const auto& [key, value] : defaults) values.insert_or_assign(key, value);
  for (size_t i = 0; i < parts_dir.size(); ++i)
    values.insert_or_assign(parts_dir[i], components[i]);
  for (size_t i = 0; i < pieces.size(); ++i) values.insert_or_assign(parts_file_name[i], pieces[i]);

  std::array<std::string_view, 10> required{};
  std::vector<std::string> missing;
  for (size_t i = 0; i < kIdentityFieldNames.size(); ++i) {
    auto found = values.find(kIdentityFieldNames[i]);
    if (found == values.end()) {
      missing.emplace_back(kIdentityFieldNames[i]);
    } else {
      required[i] = found->second;
    }
  }
  if (!missing.empty()) {
    return tl::make_unexpected(
        CustomError{CustomError::MissingRequiredValues{std::move(missing)}});
  }

  std::optional<TimeRange> time_range;
  if (auto time = values.find("time"); time != values.end()) {
    auto parsed = parse_time_range(time->second);
    if (!parsed) {
      return tl::make_unexpected(CustomError{CustomError::InvalidTimeRange{parsed.error()}});
    }
    time_range = *parsed;
  }
  std::optional<std::string_view> version;
  if (auto v = values.find("version"); v != values.end()) version = v->second;

  // Directory levels of the layout's own (a grid or a member level, say)
  // tell datasets apart; file-name pieces differ from file to file.
  std::vector<std::string_view> levels;
  for (size_t i = 0; i < parts_dir.size(); ++i) {
    const std::string& level = parts_dir[i];
    if (level == "version" || level == "time" ||
        std::find(kIdentityFieldNames.begin(), kIdentityFieldNames.end(), level) !=
            kIdentityFieldNames.end()) {
      continue;
    }
    levels.push_back(components[i]);
  }

  return Custom{relative_path, required[0], required[1], required[2], required[3],
                required[4],   required[5], required[6], required[7], required[8],
                required[9],   version,     time_range,  std::move(levels)};
}

std::string CustomLayout::debug() const {
  std::string out = "ComponentConfig { parts_dir: " + debug_list(parts_dir) +
                    ", parts_file_name: " + debug_list(parts_file_name) + ", defaults: {";
  bool first = true;
  for (const auto& [key, value] : defaults) {
    if (!first) out += ", ";
    first = false;
    out += log::debug_str(key);
    out += ": ";
    out += log::debug_str(value);
  }
  out += "} }";
  return out;
}

}  // namespace tesmo::layout
