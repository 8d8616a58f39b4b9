/*
 * Reads INI text into an Ini object that maps section and key to a value and the line it came
 * from. parse cuts the input line by line and feeds open_section and set; load does the same for a
 * file, and both report failure as text. Section names and keys are stored in lower case, values
 * keep theirs. Line numbers count from zero.
 */
#include "tesmo_ingest/ini.h"

#include <fmt/format.h>
#include <base/text.h>

#include "tesmo_ingest/utf8_file.h"

namespace tesmo_ingest::ini {

namespace {

// Keys that stand before the first section header are filed here.
constexpr std::string_view kDefaultSection = "default";

}  // namespace

const Ini::Entry* Ini::entry(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  const auto k = s->second.find(key);
  if (k == s->second.end()) return nullptr;
  return &k->second;
}

// Returns nothing both for a missing key and for a key written without a delimiter; entry() tells
// the two apart.
std::optional<std::string> Ini::get(std::string_view section, std::string_view key) const {
  const Entry* found = entry(section, key);
  if (found == nullptr) return std::nullopt;
  return found->value;
}

void Ini::set(const std::string& section, const std::string& key,
              std::optional<std::string> value, std::size_t line) {
  auto [at, added] = sections_[section].try_emplace(key);
  if (!added) repeats_.push_back({section, key, at->second.line, line});
  at->second = Entry{std::move(value), line};
}

std::size_t Ini::section_line(std::string_view section) const {
  const auto found = section_lines_.find(section);
  return found == section_lines_.end() ? 0 : found->second;
}

// try_emplace keeps the line of the first header when a section is opened again.
void Ini::open_section(const std::string& section, std::size_t line) {
  section_lines_.try_emplace(section, line);
}

tl::expected<Ini, std::string> parse(std::string_view input) {
  Ini ini;
  std::string section(kDefaultSection);
  std::size_t line_no = 0;
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    const std::size_t index = line_no++;

    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A comment may start anywhere, so no value can hold ';' or '#'.
    line = line.substr(0, line.find_first_of(";#"));
    line = text::trim(line);
    if (line.empty()) continue;

    if (line.front() == '[') {
      // The last bracket closes the name, and text after it is ignored: "[ Foo ] x" opens "foo".
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        return tl::unexpected(fmt::format(
            "line {}: Found opening bracket for section name but no closing bracket", index));
      }
      section = text::to_lower(text::trim(line.substr(1, close - 1)));
      ini.open_section(section, index);
      continue;
    }

    const std::size_t delimiter = line.find_first_of("=:");
    const std::string key = text::to_lower(text::trim(line.substr(0, delimiter)));
    if (key.empty()) {
      return tl::unexpected(fmt::format("line {}:{}: Key cannot be empty", index, delimiter));
    }
    // "key" alone stays without a value, while "key=" gets an empty one. Only the first delimiter
    // splits, so "a=b:c" gives "b:c".
    std::optional<std::string> value;
    if (delimiter != std::string_view::npos) {
      value = std::string(text::trim(line.substr(delimiter + 1)));
    }
    ini.set(section, key, std::move(value), index);
  }
  return ini;
}

tl::expected<Ini, std::string> load(const std::string& path) {
  auto content = read_utf8_file(path);
  if (!content) return tl::unexpected(content.error().describe(path));
  return parse(*content);
}

}  // namespace tesmo_ingest::ini
