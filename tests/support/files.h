#pragma once
// Reading back what a test's program wrote: whole files, directory listings
// and gzip streams.

#include <string>
#include <vector>

namespace testing_support {

/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

/// The names in a directory other than "." and "..", sorted; empty when the
/// directory cannot be read.
std::vector<std::string> entry_names(const std::string& dir);

/// The whole decompressed content of a gzip file, read with zlib's own
/// reader, which reads concatenated members as one stream as gzip(1) and
/// Python do. Throws std::runtime_error when the file cannot be opened or is
/// not a valid gzip stream to its end.
std::string gunzip(const std::string& path);

}  // namespace testing_support
