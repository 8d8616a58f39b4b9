#pragma once
// Comma-separated values as RFC 4180 writes them, in UTF-8 with "\n" line
// ends: the writing of fields, and the reading of records this writer wrote.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo::catalog::csv {

/// Appends `field` to `out`: unchanged, or, when it holds a comma, a double
/// quote, a carriage return or a line feed, enclosed in double quotes with
/// every double quote inside doubled. An empty field appends nothing.
void append_field(std::string& out, std::string_view field);

/// Appends `field` enclosed in double quotes whatever it holds. A reader
/// sees the same text as append_field() gives; only read_record() tells the
/// two apart (`Field::quoted`), so that an empty text can be set apart from
/// an absent value, which is written as an empty unquoted field.
void append_quoted_field(std::string& out, std::string_view field);

struct Field {
  std::string text;
  bool quoted = false;  // the field was enclosed in double quotes
};

/// Reads the record that starts at `text[pos]` into `fields` (resized to the
/// number of fields) and returns the position after its line end, or nullopt
/// when `text` ends before the record's line end (outside quotes) does. Text
/// that RFC 4180 does not allow (a quote inside an unquoted field, text after
/// a closing quote) is taken as it stands.
std::optional<std::size_t> read_record(std::string_view text, std::size_t pos,
                                       std::vector<Field>& fields);

}  // namespace tesmo::catalog::csv
