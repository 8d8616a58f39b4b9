/*
 * Reads metadata out of paths whose layout the user describes by naming the directory levels and
 * the `_`-separated pieces of the file name. A CustomPlan works out once, when it is built, which
 * level, piece or default supplies each value; its read() then splits a path, checks the counts
 * and picks the values by index into a MetadataView. CustomLayout::metadata_from_path does the
 * same for a single path through a temporary plan. The values are views, so the path and the
 * layout have to outlive them.
 */
#include "tesmo/layout/custom.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/path.h"
#include "tesmo/layout/metadata_view.h"

namespace tesmo::layout {

namespace {


// The stem of a file name: without the text after the last dot, unless that
// dot is the first character.
std::string_view file_stem(std::string_view name) {
  // Only the last dot counts: `tas.tar.gz` gives `tas.tar`, while `.nc` stays whole.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The number of `separator`-separated pieces of `text`; the first of them
// (as many as there is room for) go to `pieces`.
std::size_t split_into(std::string_view text, char separator, std::span<std::string_view> pieces) {
  // Counting goes on after `pieces` is full, so that an error can name the true number. Empty
  // pieces count too: `a__b` split at `_` gives 3, and an empty text gives 1.
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (count < pieces.size()) pieces[count] = piece;
    ++count;
    if (at == std::string_view::npos) return count;
    start = at + 1;
  }
}

tl::expected<TimeRange, TimeRangeError> parse_time_range(std::string_view value) {
  std::array<std::string_view, 2> sections;
  const std::size_t count = split_into(value, '-', sections);
  // The hyphen is the separator, so dates cannot contain it: `1850-1900` has two sections,
  // `1850-01-1900-12` has four and is refused.
  if (count != 2) {
    return tl::make_unexpected(TimeRangeError::wrong_number_of_date_sections(count));
  }
  auto start = ::drs::PartialDateTime::from_str(sections[0]);
  auto end = ::drs::PartialDateTime::from_str(sections[1]);
  if (!start || !end) return tl::make_unexpected(TimeRangeError::unparsable());
  return TimeRange{*start, *end};
}

// Room for `count` texts: `few` when it holds them, else `many`.
template <std::size_t N>
std::span<std::string_view> room(std::array<std::string_view, N>& few,
                                 std::vector<std::string_view>& many, std::size_t count) {
  // The span points into one of the caller's two containers, so both must live as long as it is
  // used. Up to N texts need no allocation.
  if (count <= N) return {few.data(), count};
  many.resize(count);
  return many;
}

// Names that have a place of their own in the metadata. A directory level with any other name
// becomes an identity level in CustomPlan.
constexpr bool is_value_name(std::string_view name) {
  return name == "version" || name == "time" ||
         std::find(kIdentityFieldNames.begin(), kIdentityFieldNames.end(), name) !=
             kIdentityFieldNames.end();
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
  // The levels are the only part of the identity that a custom layout supplies.
  m.identity.levels.assign(levels.begin(), levels.end());
  return m;
}

// Builds a new plan on every call, which suits a single path; for many paths a CustomPlan that is
// kept saves that work.
tl::expected<Custom, CustomError> CustomLayout::metadata_from_path(
    std::string_view relative_path) const {
  const CustomPlan plan(*this);
  MetadataView view;
  if (auto read = plan.read(relative_path, view); !read) return tl::make_unexpected(read.error());
  const IdentityFields& f = view.fields();
  const std::span<const std::string_view> levels = view.levels();
  // The fields are passed by position, so kIdentityFieldNames and the members of Custom must keep
  // the same order. All of them are string views, so a swap would compile and mix up the values.
  return Custom{relative_path, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                view.version(), view.time_range(),
                std::vector<std::string_view>(levels.begin(), levels.end())};
}

CustomPlan::CustomPlan(const CustomLayout& layout) : layout_(layout) {
  // Later sources win: defaults, then directory levels, then file-name
  // pieces, each the last of its name.
  const auto last = [](const std::vector<std::string>& names, std::string_view name) {
    // Searches from the back and turns the reverse iterator into a forward index. For the names
    // {a, b, a} and `a`, found is rbegin, and 3 - 0 - 1 gives index 2.
    const auto found = std::find(names.rbegin(), names.rend(), name);
    return found == names.rend() ? std::optional<uint32_t>()
                                 : static_cast<uint32_t>(names.rend() - found - 1);
  };
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    // The slots of sources_ are the identity fields in the order of their names, followed by
    // version and time. read() relies on the same numbering.
    const std::string_view name = k < kIdentityFieldNames.size() ? kIdentityFieldNames[k]
                                  : k == kVersion                 ? std::string_view("version")
                                                                  : std::string_view("time");
    Source& source = sources_[k];
    if (const auto piece = last(layout.parts_file_name, name)) {
      source = {Source::Kind::Piece, *piece, {}};
    } else if (const auto dir = last(layout.parts_dir, name)) {
      source = {Source::Kind::Dir, *dir, {}};
    } else if (const auto value = layout.defaults.find(std::string(name));
               value != layout.defaults.end()) {
      source = {Source::Kind::Default, 0, value->second};
      // Only defaults that are really used count; one that a directory or a file-name piece
      // overrides does not affect the flag.
      defaults_plain_ = defaults_plain_ && json::is_plain(value->second);
    } else if (k < kIdentityFieldNames.size()) {
      // Version and time are optional: without a source they keep the kind None and are not
      // reported as missing.
      missing_.emplace_back(name);
    }
  }
  // Directory levels of the layout's own (a grid or a member level, say)
  // tell datasets apart; file-name pieces differ from file to file.
  for (std::size_t i = 0; i < layout.parts_dir.size(); ++i) {
    // With parts_dir {project, grid, version} this stores index 1 alone. A value name that occurs
    // twice is no level at either place, although only its last occurrence supplies the value.
    if (!is_value_name(layout.parts_dir[i])) level_dirs_.push_back(static_cast<uint32_t>(i));
  }
}

// Checks run from the outside in: number of components, file name, number of pieces, fields
// without a source, time range. `out` is first touched when all have passed, so a refused path
// leaves it unchanged.
tl::expected<void, CustomError> CustomPlan::read(std::string_view relative_path,
                                                 MetadataView& out) const {
  std::array<std::string_view, 33> few_components;
  std::vector<std::string_view> many_components;
  // One more than the directory levels, for the file name. The match is exact: two levels take
  // `x/y/f.nc` and refuse both `x/f.nc` and `x/y/z/f.nc`.
  const std::size_t expected_components = layout_.parts_dir.size() + 1;
  const std::span<std::string_view> components =
      room(few_components, many_components, expected_components);
  path::ComponentCursor cursor(relative_path);
  std::size_t count = 0;
  std::size_t start = 0;
  while (const auto component = cursor.next(start)) {
    if (count < components.size()) components[count] = *component;
    ++count;
  }
  if (count != expected_components) {
    return tl::make_unexpected(
        CustomError{CustomError::WrongNumberOfPathParts{count, expected_components}});
  }

  const std::string_view name = components.back();
  if (name == "/" || name == "." || name == "..") {
    return tl::make_unexpected(CustomError{CustomError::NoFileName{}});
  }
  std::array<std::string_view, 32> few_pieces;
  std::vector<std::string_view> many_pieces;
  const std::span<std::string_view> pieces =
      room(few_pieces, many_pieces, layout_.parts_file_name.size());
  // `tas_Amon_1850-1900.nc` gives the three pieces `tas`, `Amon` and `1850-1900`, and
  // parts_file_name must then hold three names.
  const std::size_t piece_count = split_into(file_stem(name), '_', pieces);
  if (piece_count != pieces.size()) {
    return tl::make_unexpected(
        CustomError{CustomError::WrongNumberOfFileNameParts{piece_count, pieces.size()}});
  }
  if (!missing_.empty()) {
    return tl::make_unexpected(CustomError{CustomError::MissingRequiredValues{missing_}});
  }

  // The indices need no check here: they were taken from the layout's lists, and the counts of
  // components and pieces were just found equal to the sizes of those lists.
  const auto value = [&](const Source& source) -> std::optional<std::string_view> {
    switch (source.kind) {
      case Source::Kind::Dir: return components[source.index];
      case Source::Kind::Piece: return pieces[source.index];
      case Source::Kind::Default: return source.text;
      case Source::Kind::None: break;
    }
    return std::nullopt;
  };
  std::optional<TimeRange> time_range;
  if (const auto time = value(sources_[kTime])) {
    auto parsed = parse_time_range(*time);
    if (!parsed) {
      return tl::make_unexpected(CustomError{CustomError::InvalidTimeRange{parsed.error()}});
    }
    time_range = *parsed;
  }

  out.reset(relative_path);
  // missing_ is empty at this point, so every identity slot has a source and the optional holds a
  // value. Version has no such guarantee and is passed on as an optional.
  for (std::size_t k = 0; k < kIdentityFieldNames.size(); ++k) out.fields_[k] = *value(sources_[k]);
  out.version_ = value(sources_[kVersion]);
  out.time_range_ = time_range;
  const std::span<std::string_view> levels = out.set_levels(level_dirs_.size());
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = components[level_dirs_[i]];
  out.extras_plain_ = defaults_plain_;
  return {};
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
