#pragma once
// Lexical path normalisation.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "tesmo/os_error.h"

namespace tesmo::drs {

/// Makes `path` absolute against the current directory and removes "." and
/// ".." components lexically (symbolic links are not resolved; repeated and
/// trailing separators disappear; "/.." stays "/"). Fails only when the
/// current directory cannot be read.
tl::expected<std::string, OsError> absolute(std::string_view path);

/// True when `root` is a prefix of `path` in whole components
/// ("/data/x" encloses "/data/x" and "/data/x/a", not "/data/xy").
bool encloses(std::string_view root, std::string_view path);

}  // namespace tesmo::drs
