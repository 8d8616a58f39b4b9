#pragma once

#include <string_view>

namespace tesmo_ingest {

/// The targets of the lines the program logs: what it reads of its
/// configuration, and the rest.
inline constexpr std::string_view kConfigTarget = "tesmo_ingest::config";
inline constexpr std::string_view kTarget = "tesmo_ingest";

}  // namespace tesmo_ingest
