#pragma once
// The two forms every layout grammar that fills a record in place is also
// offered in: returning the record, and parsing a whole path into the
// public error of its layout.

#include <tl/expected.hpp>

#include <string_view>

#include "parser/common.h"

namespace drs::parser {

/// Runs `Into(rest, record)` on a fresh record and returns the record.
template <class Record, auto Into>
Result<Record> parse_record(std::string_view& rest) {
  Result<Record> result;  // filled in place and returned by both branches
  if (auto parsed = Into(rest, *result); !parsed) result = tl::unexpected(parsed.error());
  return result;
}

/// Runs `Into` over `path`; a failure becomes `PathError{message}` with the
/// parse error's message. The record is filled in place and returned by
/// both branches, so it is never copied.
template <class Record, class PathError, auto Into>
tl::expected<Record, PathError> parse_path(std::string_view path) {
  tl::expected<Record, PathError> result;
  std::string_view rest = path;
  if (auto parsed = Into(rest, *result); !parsed) {
    result = tl::unexpected(PathError{parsed.error().message()});
  }
  return result;
}

}  // namespace drs::parser
