#include "tesmo_ingest/error.h"
namespace tesmo_ingest {
std::string render_error(const AppError& error) { return "Error: " + error.message + "\n"; }
}  // namespace tesmo_ingest
