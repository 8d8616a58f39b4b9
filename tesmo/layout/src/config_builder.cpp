/*
 * Turns the TOML text of a configuration into datasets in two stages. ConfigBuilder::from_toml
 * scans for overlong keys, parses the text, optionally collects warnings, and then reads one
 * DatasetBuilder per top-level table in the order of the file; its errors are plain strings, with
 * a line and column wherever a node or key is at fault. ConfigBuilder::build then consumes those
 * builders, checks custom layouts, makes each root absolute and yields the Config, or a
 * BuildError. Both stages stop at the first error, whereas warnings stop nothing.
 */
#include "tesmo/layout/config_builder.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <tuple>

#include "base/path.h"
#include "base/text.h"

namespace tesmo::layout {

namespace {

// Serves both directions: read_dataset looks a format up by name, drs_format_name by kind, and
// format_names lists the names in this order. A new kind needs an entry here and a larger count. A
// count above the number of entries would leave value-initialised ones, whose empty name would
// match `drs_format = ""`.
constexpr std::array<std::pair<std::string_view, Specification::Kind>, 8> kFormats{{
    {"cmor", Specification::Kind::Cmor},
    {"cmip5", Specification::Kind::Cmip5},
    {"cmip6", Specification::Kind::Cmip6},
    {"cmip6plus", Specification::Kind::Cmip6Plus},
    {"cmip7", Specification::Kind::Cmip7},
    {"cordex", Specification::Kind::Cordex},
    {"cordex-cmip6", Specification::Kind::CordexCmip6},
    {"custom", Specification::Kind::Custom},
}};

// "`cmor`, `cmip5`, ..., `custom`"
std::string format_names() {
  std::string out;
  for (const auto& [name, kind] : kFormats) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", name);
  }
  return out;
}

std::string position(const toml::node& node) {
  const toml::source_region& source = node.source();
  return fmt::format("at line {}, column {}", source.begin.line, source.begin.column);
}

// `node` is the value at fault, not always the value of `key`: for a list or the defaults table it
// is the single item, so the position leads to the item itself.
std::string wrong_type(std::string_view dataset, std::string_view key, const toml::node& node,
                       std::string_view expected) {
  return fmt::format("invalid type for `{}` in dataset `{}` {}: expected {}", key, dataset,
                     position(node), expected);
}

// One item of another type refuses the whole list. An empty array gives an empty vector, which
// build() treats as given, unlike a key that is absent.
tl::expected<std::vector<std::string>, std::string> string_list(std::string_view dataset,
                                                                std::string_view key,
                                                                const toml::node& node) {
  constexpr std::string_view kExpected = "an array of strings";
  const toml::array* array = node.as_array();
  if (array == nullptr) return tl::make_unexpected(wrong_type(dataset, key, node, kExpected));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& item : *array) {
    const auto* text = item.as_string();
    if (text == nullptr) return tl::make_unexpected(wrong_type(dataset, key, item, kExpected));
    out.push_back(text->get());
  }
  return out;
}

// The text of the key `key` that the table of the dataset `dataset` must hold.
tl::expected<const toml::value<std::string>*, std::string> required_string(
    std::string_view dataset, const toml::table& table, std::string_view key) {
  const toml::node* value = table.get(key);
  if (value == nullptr) {
    return tl::make_unexpected(
        fmt::format("missing field `{}` in dataset `{}` {}", key, dataset, position(table)));
  }
  const auto* text = value->as_string();
  if (text == nullptr) return tl::make_unexpected(wrong_type(dataset, key, *value, "a string"));
  // The node is returned rather than its string, so that the caller can still report the position
  // of a value it refuses, as read_dataset does for an unknown drs_format. It points into the
  // parsed document, which has to outlive it.
  return text;
}

// Only root_dir and drs_format are required here. The other fields stay unset when their key is
// absent, so that build() can tell a missing list from an empty one. Their types are checked for
// every format, even though only a custom layout uses them. Unknown keys pass without an error;
// warnings_of reports them.
tl::expected<DatasetBuilder, std::string> read_dataset(std::string_view name,
                                                       const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    return tl::make_unexpected(
        fmt::format("invalid type for dataset `{}` {}: expected a table", name, position(node)));
  }
  DatasetBuilder builder;

  auto root_dir = required_string(name, *table, "root_dir");
  if (!root_dir) return tl::make_unexpected(std::move(root_dir.error()));
  builder.root_dir = (*root_dir)->get();

  auto format_value = required_string(name, *table, "drs_format");
  if (!format_value) return tl::make_unexpected(std::move(format_value.error()));
  const toml::value<std::string>& format = **format_value;
  // The comparison is exact, so `CMIP6` in capitals is an unknown variant.
  const auto known = std::find_if(kFormats.begin(), kFormats.end(), [&](const auto& entry) {
    return entry.first == format.get();
  });
  if (known == kFormats.end()) {
    return tl::make_unexpected(
        fmt::format("unknown variant `{}` for `drs_format` in dataset `{}` {}, expected one of {}",
                    format.get(), name, position(format), format_names()));
  }
  builder.drs_format = known->second;

  // Both keys hold the same type, so one loop body fills either field through its pointer. An
  // absent key leaves the field unset.
  for (const auto& [key, field] : {std::pair{"parts_dir", &builder.parts_dir},
                                   std::pair{"parts_file_name", &builder.parts_file_name}}) {
    if (const toml::node* list = table->get(key)) {
      auto values = string_list(name, key, *list);
      if (!values) return tl::make_unexpected(std::move(values.error()));
      *field = std::move(*values);
    }
  }

  if (const toml::node* defaults = table->get("defaults")) {
    constexpr std::string_view kExpected = "a table of strings";
    const toml::table* entries = defaults->as_table();
    if (entries == nullptr)
      return tl::make_unexpected(wrong_type(name, "defaults", *defaults, kExpected));
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : *entries) {
      const auto* text = value.as_string();
      if (text == nullptr)
        return tl::make_unexpected(wrong_type(name, "defaults", value, kExpected));
      values.emplace(std::string(key.str()), text->get());
    }
    builder.defaults = std::move(values);
  }
  return builder;
}

}  // namespace

// The result views a string literal and so stays valid for the whole run. A kind without an entry
// in kFormats gives an empty view.
std::string_view drs_format_name(Specification::Kind kind) {
  const auto known = std::find_if(kFormats.begin(), kFormats.end(),
                                  [kind](const auto& entry) { return entry.second == kind; });
  return known != kFormats.end() ? known->first : std::string_view();
}

// For VerifyPathUtf8 the message leaves out text_, which is then reachable through sources() only.
std::string BuildError::message() const {
  switch (kind_) {
    case Kind::MissingRequiredField: return "`" + text_ + "` value is missing for custom format";
    case Kind::AbsolutePath:
      return "error converting relative root_dir to fully qualified: " + text_;
    case Kind::VerifyPathUtf8: return "root_dir is not valid UTF8";
    case Kind::UnfilledField: return text_;
  }
  return {};
}

// The two field errors have no deeper cause, because message() already tells all they hold. For
// the path errors text_ is the underlying cause.
std::vector<std::string> BuildError::sources() const {
  if (kind_ == Kind::MissingRequiredField || kind_ == Kind::UnfilledField) return {};
  return {text_};
}

namespace {

// The reader refuses values nested deeper than this; keys and table headers
// it follows recursively, one call per level, without such a limit.
constexpr std::size_t kMaxKeyDepth = 256;

// Where a dotted key or a table header of more than kMaxKeyDepth parts
// begins (line and column, from 1), found by a scan that knows strings and
// comments, before the reader recurses into it.
std::optional<std::pair<std::size_t, std::size_t>> too_deep_key(std::string_view text) {
  // One pass without recursion. The state is the number of dots in the current key, whether a key
  // has begun, and where it began. Values go through the same scan, which does no harm: a number
  // such as 1.5 adds one dot, and the next comma, bracket or newline clears it.
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t dots = 0;  // of the key read so far
  std::pair<std::size_t, std::size_t> start{1, 1};
  bool in_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto skip_to = [&](std::size_t end) {
      for (; i < end && i < text.size(); ++i) {
        if (text[i] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      --i;  // the loop's increment moves past the last character
    };
    // Until a key begins, `start` follows the scan over blanks and brackets; the first character
    // of the key freezes it. For `[ a.b ]` it stays at the `a`.
    if (!in_key) start = {line, column};
    if (c == '#') {
      // The newline itself is not skipped, so the next round still sees it, counts the line and
      // ends the key.
      const std::size_t end = text.find('\n', i);
      skip_to(end == std::string_view::npos ? text.size() : end);
      ++column;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A string or a quoted key, multi-line when the quote comes thrice.
      const bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "\'\'\'");
      std::size_t j = i + (multi ? 3 : 1);
      while (j < text.size()) {
        // Only double-quoted strings have escapes; in a single-quoted one a backslash is plain
        // text. Stepping over two characters keeps `\"` from ending the string. It can carry j
        // past the end of the text, hence the std::min below.
        if (c == '"' && text[j] == '\\') {
          j += 2;
          continue;
        }
        if (text[j] == c && (!multi || text.substr(j, 3) == text.substr(i, 3))) break;
        // An unclosed single-line string ends with its line, so that it cannot hide the rest of
        // the document from the scan.
        if (!multi && text[j] == '\n') break;
        ++j;
      }
      skip_to(std::min(text.size(), j + (multi ? 3 : 1)));
      ++column;
      in_key = true;
      continue;
    }
    if (c == '.') {
      // A key of n parts has n - 1 dots. The 256th dot therefore announces a 257th part: 256 parts
      // pass with 255 dots, 257 are refused.
      if (++dots >= kMaxKeyDepth) return start;
      in_key = true;
    } else if (c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == '\n') {
      // Each of these characters ends a key. Without the reset, the dots of successive keys would
      // add up and a long document of short keys would be refused.
      dots = 0;
      in_key = false;
    } else if (c != ' ' && c != '\t') {
      // Blanks neither begin nor end a key, since TOML allows `a . b`; the dots on both sides of a
      // blank belong to one key.
      in_key = true;
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The warnings of a parsed document (see ConfigBuilder::Warning).
std::vector<ConfigBuilder::Warning> warnings_of(const toml::table& document) {
  using Warning = ConfigBuilder::Warning;
  std::vector<Warning> out;
  static const std::vector<std::string_view> kKnown = {"root_dir", "drs_format", "parts_dir",
                                                       "parts_file_name", "defaults"};
  const auto line_of = [](const toml::node& node) {
    return static_cast<std::size_t>(node.source().begin.line);
  };
  for (const auto& [key, node] : document) {
    const std::string_view name = key.str();
    const toml::table* table = node.as_table();
    // Such a table gets this one warning and its keys are not looked at. It is still a dataset to
    // from_toml, which may go on to refuse it.
    if (name == "orbalis" || name == "tesmo") {
      out.push_back({line_of(node), fmt::format("[{}] holds site settings, which are read from "
                                                "orbalis.conf only; here it is a dataset",
                                                name)});
      continue;
    }
    // A top-level value that is no table needs no warning, because read_dataset refuses it with an
    // error.
    if (table == nullptr) continue;
    for (const auto& [inner_key, value] : *table) {
      const std::string_view k = inner_key.str();
      if (std::find(kKnown.begin(), kKnown.end(), k) != kKnown.end()) continue;
      // An unquoted `solr.x = 1` arrives as a nested table named `solr`; only a quoted key such as
      // "solr.x" carries the dot in its own name.
      if (k == "solr" || k.starts_with("solr.")) {
        out.push_back({line_of(value),
                       fmt::format("{} in dataset {} is a site setting, which is read from "
                                   "orbalis.conf only",
                                   k, name)});
        continue;
      }
      const auto meant = text::nearest(k, kKnown);
      out.push_back({line_of(value),
                     fmt::format("unknown key {} in dataset {} is ignored{}", k, name,
                                 meant ? fmt::format("; did you mean {}?", *meant) : "")});
    }
  }
  // The tables iterate by key, so sorting by line restores the order of the file. Two warnings for
  // one line may come in either order.
  std::sort(out.begin(), out.end(), [](const Warning& a, const Warning& b) { return a.line < b.line; });
  return out;
}

}  // namespace

tl::expected<ConfigBuilder, std::string> ConfigBuilder::from_toml(std::string_view text,
                                                                  std::vector<Warning>* warnings) {
  // This has to run before the parser: its recursion on a very deep key could exhaust the stack,
  // which the catch below could not handle.
  if (const auto deep = too_deep_key(text)) {
    return tl::make_unexpected(fmt::format(
        "TOML parse error at line {}, column {}: a key or table header of more than {} levels",
        deep->first, deep->second, kMaxKeyDepth));
  }
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return tl::make_unexpected(fmt::format("TOML parse error at line {}, column {}: {}",
                                           e.source().begin.line, e.source().begin.column,
                                           e.description()));
  }
  // Set once the text has parsed but before any dataset is read, so the caller has the warnings
  // even when a dataset is then refused. Earlier contents are replaced; after a parse error the
  // vector is left as it was.
  if (warnings != nullptr) *warnings = warnings_of(document);

  // The reader's tables iterate sorted by key; the datasets keep the order
  // of the file instead, so that every run reports them alike.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  // The entries view keys and nodes inside `document`, which must stay unchanged until the last
  // dataset is read.
  entries.reserve(document.size());
  for (const auto& [key, node] : document) entries.emplace_back(key.str(), &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& sa = a.second->source().begin;
    const auto& sb = b.second->source().begin;
    return std::tie(sa.line, sa.column) < std::tie(sb.line, sb.column);
  });

  ConfigBuilder builder;
  builder.datasets.reserve(entries.size());
  for (const auto& [name, node] : entries) {
    auto dataset = read_dataset(name, *node);
    if (!dataset) return tl::make_unexpected(std::move(dataset.error()));
    builder.datasets.emplace_back(std::string(name), std::move(*dataset));
  }
  return builder;
}

// Consumes the builder: names, part lists and roots are moved out as the loop goes, so after an
// error the builder is partly emptied and not fit for a second try. The first dataset at fault
// decides the error.
tl::expected<Config, BuildError> ConfigBuilder::build() && {
  Config config;
  config.datasets.reserve(datasets.size());
  for (auto& [name, builder] : datasets) {
    Specification spec(builder.drs_format);
    if (builder.drs_format == Specification::Kind::Custom) {
      // Presence is tested, not content: `parts_dir = []` is accepted and describes files that lie
      // directly in the root. For formats other than custom, both lists and the defaults are
      // ignored without an error.
      if (!builder.parts_dir) {
        return tl::make_unexpected(BuildError::missing_required_field("parts_dir"));
      }
      if (!builder.parts_file_name) {
        return tl::make_unexpected(BuildError::missing_required_field("parts_file_name"));
      }
      CustomLayout layout{std::move(*builder.parts_dir), std::move(*builder.parts_file_name),
                          builder.defaults.value_or(std::map<std::string, std::string>{})};
      // A field that nothing fills makes the layout refuse every file.
      for (std::string_view field : kIdentityFieldNames) {
        const auto named = [field](const std::vector<std::string>& parts) {
          return std::find(parts.begin(), parts.end(), field) != parts.end();
        };
        // One source is enough. If `realm` is in neither list, for example, a default for it
        // suffices. `version` and `time` are not among these names, so a layout may do without
        // them.
        if (!named(layout.parts_dir) && !named(layout.parts_file_name) &&
            !layout.defaults.contains(std::string(field))) {
          return tl::make_unexpected(BuildError::unfilled_field(fmt::format(
              "the custom layout of dataset {} gives `{}` no value: name it in parts_dir or "
              "parts_file_name, or give it in defaults",
              name, field)));
        }
      }
      spec = Specification(std::move(layout));
    }

    auto root = path::absolute(builder.root_dir);
    if (!root) {
      return tl::make_unexpected(BuildError::absolute_path(root.error().message()));
    }
    // Checked on the absolute path, because whatever is put before a relative root_dir does not
    // come from the TOML text. The message carries a lossy copy, so that it is itself valid UTF-8.
    if (!text::is_utf8(*root)) {
      return tl::make_unexpected(
          BuildError::verify_path_utf8("invalid UTF-8 in path: " + text::lossy_utf8(*root)));
    }
    // `name` is moved only here, at the end of the round, because the error for an unfilled field
    // still needs it.
    config.datasets.push_back(Dataset{std::move(name), std::move(*root), std::move(spec)});
  }
  return config;
}

}  // namespace tesmo::layout
