#pragma once

#include <string_view>

namespace tesmo::index {

/// The target of every line the index logs.
inline constexpr std::string_view kLogTarget = "tesmo::drs::ingest";

}  // namespace tesmo::index
