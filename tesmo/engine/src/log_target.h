#pragma once

#include <string_view>

namespace tesmo::engine {

/// The target of every line the engine logs.
inline constexpr std::string_view kLogTarget = "tesmo::drs::ingest";

}  // namespace tesmo::engine
