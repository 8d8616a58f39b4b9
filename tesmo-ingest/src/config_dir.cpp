/*
 * Works out the configuration directory as a path, without checking that it exists.
 * resolve_config_dir reads variables and the fallback home only through the callables of the
 * Environment it is given, and system_environment fills these with the real process environment
 * and password database. An explicit directory wins, then XDG_CONFIG_HOME, then HOME, then the
 * password entry.
 */
#include "tesmo_ingest/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <tesmo/record/dataset_state.h>

namespace tesmo_ingest::cli {

namespace {

// The directory below the user's configuration base.
constexpr std::string_view kAppDirName = "tesmo";

}  // namespace

Environment system_environment() {
  Environment env;
  env.wall_clock = tesmo::record::system_wall_clock;
  env.var = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.passwd_home = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 512;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    // A buffer that is too small is grown; any other failure means no entry.
    for (;;) {
      const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
      // Growth stops once the buffer has reached 1 MiB, so a lookup that keeps answering ERANGE
      // ends as no entry instead of looping.
      if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || result == nullptr || entry.pw_dir == nullptr) return std::nullopt;
      // pw_dir points into buffer, which is gone after the return, so the text is copied out.
      return std::string(entry.pw_dir);
    }
  };
  return env;
}

tl::expected<std::string, AppError> resolve_config_dir(const std::optional<std::string>& given,
                                                       const Environment& env) {
  if (given) return *given;
  std::string base;
  // An empty or relative value counts as unset and falls through to the home directory.
  if (auto xdg = env.var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else {
    std::optional<std::string> home = env.var("HOME");
    if (!home || home->empty()) home = env.passwd_home();
    if (!home || home->empty()) {
      return tl::unexpected(AppError{"no config dir given and no valid home directory found", {}});
    }
    // A home of /home/u gives /home/u/.config here and /home/u/.config/tesmo as the result.
    base = (std::filesystem::path(*home) / ".config").string();
  }
  return (std::filesystem::path(base) / kAppDirName).string();
}

}  // namespace tesmo_ingest::cli
