#pragma once
// The INI dialect of "orbalis.conf".
//
// ";" or "#" starts a comment anywhere in a line; lines are trimmed of white
// space. "[name]" opens a section (text after the last "]" is ignored). Any
// other line is "key = value" or "key: value", split at the first "=" or ":";
// a line without either is a key without a value. Section names and keys are
// lowercased; values are kept as written (no unquoting). Entries before the
// first header belong to the section "default". A repeated key keeps its
// later value and a repeated section is merged into the first.

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo_ingest::ini {

class Ini {
 public:
  struct Entry {
    std::optional<std::string> value;
    std::size_t line = 0;  // zero-based, of the value that counts (the last one)
  };
  /// A key given more than once in one section.
  struct Repeat {
    std::string section;
    std::string key;
    std::size_t first_line = 0;  // zero-based
    std::size_t line = 0;        // zero-based, of the later value, which counts
  };
  using Section = std::map<std::string, Entry, std::less<>>;

  /// The value of `key` in `section` (both given in lower case). A key
  /// present without a value counts as absent.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  /// The entry of `key` in `section`, or null.
  const Entry* entry(std::string_view section, std::string_view key) const;

  /// Sets a value; `value` nullopt records a key without a value. A key set
  /// again is recorded as repeated.
  void set(const std::string& section, const std::string& key, std::optional<std::string> value,
           std::size_t line = 0);

  /// Every section with its keys, sorted by name.
  const std::map<std::string, Section, std::less<>>& sections() const { return sections_; }
  /// The keys given more than once, in the order of their later lines.
  const std::vector<Repeat>& repeats() const { return repeats_; }
  /// The zero-based line of the first header of `section` (0 for the
  /// entries before any header).
  std::size_t section_line(std::string_view section) const;
  /// Records the header of `section` on `line`, unless an earlier one was.
  void open_section(const std::string& section, std::size_t line);

 private:
  std::map<std::string, Section, std::less<>> sections_;
  std::vector<Repeat> repeats_;
  std::map<std::string, std::size_t, std::less<>> section_lines_;
};

/// Parses INI text. Errors name the zero-based line number:
/// "line 3: Found opening bracket for section name but no closing bracket",
/// "line 4:0: Key cannot be empty".
tl::expected<Ini, std::string> parse(std::string_view text);

/// Reads and parses a file, which must be a regular file. Errors: "couldn't
/// open {path}: {system error}", "couldn't read {path}: {system error}",
/// "{path} is not a regular file but a FIFO" (or another type), or those of
/// parse().
tl::expected<Ini, std::string> load(const std::string& path);

}  // namespace tesmo_ingest::ini
