#pragma once
// Reading a whole text file that must be UTF-8 (configuration files, the
// answer to a prompt).

#include <tl/expected.hpp>

#include <string>

namespace tesmo_ingest {

/// Why a file could not be read whole as UTF-8 text.
struct ReadError {
  bool at_open = false;  // the file could not be opened (rather than read)
  std::string message;   // "No such file or directory (os error 2)", ...
};

/// Reads a whole file and checks that it is UTF-8. A byte-order mark at its
/// start is dropped.
tl::expected<std::string, ReadError> read_utf8_file(const std::string& path);

}  // namespace tesmo_ingest
