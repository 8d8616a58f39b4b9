#pragma once
// UTF-8 checks and repair for text that comes from outside (file attributes,
// the working directory).

#include <string>
#include <string_view>

namespace tesmo::ingest::utf8 {

bool is_valid(std::string_view bytes);

/// `bytes` with every ill-formed sequence replaced by U+FFFD (one per
/// maximal ill-formed subpart).
std::string lossy(std::string_view bytes);

}  // namespace tesmo::ingest::utf8
