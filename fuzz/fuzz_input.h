#pragma once
// Reading a fuzz input made of lines: what the targets whose input is a
// small text format (a layout, a list of names, a path) share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_input {

/// The text before the first line feed of `input`, which loses it and the
/// line feed; all of `input` when it has none.
inline std::string_view take_line(std::string_view& input) {
  const std::size_t nl = input.find('\n');
  const std::string_view line = input.substr(0, nl);
  input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
  return line;
}

/// The items of a comma-separated `line`; none for an empty line.
inline std::vector<std::string> split_list(std::string_view line) {
  std::vector<std::string> items;
  if (line.empty()) return items;
  for (;;) {
    const std::size_t comma = line.find(',');
    items.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace fuzz_input
