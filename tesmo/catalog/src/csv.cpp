/*
 * Writes CSV fields, quoting only where needed, and reads records back from a buffer that may end
 * anywhere. The reader undoes the writer's quoting but remembers that it was there, which lets a
 * caller tell an empty value from an absent one.
 */
#include "csv.h"

#include <algorithm>
#include <cstring>

namespace tesmo::catalog::csv {

namespace {

bool needs_quotes(std::string_view field) {
  return std::any_of(field.begin(), field.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; });
}

}  // namespace

// Copies up to and including each quote, then adds a second one: a"b becomes "a""b".
void append_quoted_field(std::string& out, std::string_view field) {
  out.push_back('"');
  for (std::size_t at = field.find('"'); at != std::string_view::npos; at = field.find('"')) {
    out.append(field.data(), at + 1);
    out.push_back('"');
    field.remove_prefix(at + 1);
  }
  out.append(field);
  out.push_back('"');
}

void append_field(std::string& out, std::string_view field) {
  if (needs_quotes(field)) {
    append_quoted_field(out, field);
  } else {
    out.append(field);
  }
}

// On nullopt `fields` holds a partial record; call again from the same `pos` with more text.
std::optional<std::size_t> read_record(std::string_view text, std::size_t pos,
                                       std::vector<Field>& fields) {
  std::size_t count = 0;
  for (;;) {
    if (fields.size() <= count) fields.emplace_back();
    Field& field = fields[count++];
    field.text.clear();
    field.quoted = pos < text.size() && text[pos] == '"';
    if (field.quoted) {
      ++pos;
      for (;;) {
        const std::size_t quote = text.find('"', pos);
        // A quote at the very end is undecided: it may close the field or be half of a doubled
        // one.
        if (quote == std::string_view::npos || quote + 1 >= text.size()) return std::nullopt;
        field.text.append(text.substr(pos, quote - pos));
        pos = quote + 1;
        if (text[pos] != '"') break;  // the closing quote
        field.text.push_back('"');    // a doubled quote
        ++pos;
      }
    }
    const std::size_t end = text.find_first_of(",\n", pos);
    if (end == std::string_view::npos) return std::nullopt;
    field.text.append(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\n') break;
  }
  // Drops fields left over from a longer record.
  fields.resize(count);
  return pos;
}

}  // namespace tesmo::catalog::csv
