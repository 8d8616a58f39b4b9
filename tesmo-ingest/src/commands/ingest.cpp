#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

tl::expected<void, AppError> ingest(const IngestOpts&, const config::Config&,
                                    const tesmo::drs::Config&) {
  return tl::unexpected(AppError{"not available yet", {}});
}

}  // namespace tesmo_ingest::commands
