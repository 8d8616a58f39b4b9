#pragma once

#include <string_view>

namespace tesmo::record {

/// The target of every line the record logs.
inline constexpr std::string_view kLogTarget = "tesmo::drs::ingest";

}  // namespace tesmo::record
