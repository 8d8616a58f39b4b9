#pragma once
// Unicode helpers for text that reaches the user: trimming, lower-casing and
// showing bytes that may not be UTF-8.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tesmo_ingest::text {

/// `text` with white space (every character Unicode classes as White_Space)
/// removed from both ends. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view text);
/// Unicode lower-casing of UTF-8 text (locale independent).
std::string to_lower(std::string_view text);
/// Whether `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);
/// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// Why a file could not be read whole as UTF-8 text.
struct ReadError {
  bool at_open = false;  // the file could not be opened (rather than read)
  std::string message;   // "No such file or directory (os error 2)", ...
};

/// Reads a whole file and checks that it is UTF-8. A byte-order mark at its
/// start is dropped.
tl::expected<std::string, ReadError> read_utf8_file(const std::string& path);

}  // namespace tesmo_ingest::text
