#pragma once

#include <string_view>

namespace tesmo::layout {

/// The target of every line the layouts log.
inline constexpr std::string_view kLogTarget = "tesmo::drs::metadata";

}  // namespace tesmo::layout
