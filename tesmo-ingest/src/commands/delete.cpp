#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

tl::expected<void, AppError> delete_(const std::string&, bool, const config::Config&) {
  return tl::unexpected(AppError{"not available yet", {}});
}

tl::expected<bool, AppError> prompt(std::string_view) {
  return tl::unexpected(AppError{"not available yet", {}});
}

}  // namespace tesmo_ingest::commands
