#pragma once
// The configuration directory: the one given with --config-dir (or its
// environment variable), else the default below the user's configuration
// base.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest::cli {

/// Environment lookups used to find the default configuration directory;
/// replaceable so that tests need not touch the process environment.
struct Environment {
  std::function<std::optional<std::string>(const char* name)> var;
  /// Home directory of the current user in the password database.
  std::function<std::optional<std::string>()> passwd_home;
  /// The wall clock, in nanoseconds since the epoch, whose time the records
  /// of `ingest --incremental` keep as their run's start.
  std::function<int64_t()> wall_clock;
};

/// The real process environment and password database.
Environment system_environment();

/// `given` when present; otherwise "tesmo" in the user's configuration
/// directory: $XDG_CONFIG_HOME if it is absolute, else $HOME/.config, where
/// an unset or empty HOME falls back to the password database. The result is
/// neither created nor made absolute.
tl::expected<std::string, AppError> resolve_config_dir(const std::optional<std::string>& given,
                                                       const Environment& env);

}  // namespace tesmo_ingest::cli
