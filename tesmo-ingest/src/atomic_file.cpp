/*
 * Writes a whole file through a tesmo::PendingFile: create opens it for a path, commit fills it
 * and then publishes it, and a failure of any of these steps comes back as an AppError naming the
 * path.
 */
#include "tesmo_ingest/atomic_file.h"

#include <utility>

#include <base/os_error.h>
#include <base/text.h>
#include <base/write_all.h>

namespace tesmo_ingest {

namespace {

AppError write_error(const std::string& path, int errnum) {
  return AppError{"cannot write " + text::lossy_utf8(path) + ": " + tesmo::os_error_message(errnum),
                  {}};
}

}  // namespace

tl::expected<AtomicFile, AppError> AtomicFile::create(std::string path) {
  // Passed without a move, since the error message below still needs the path.
  auto file = tesmo::PendingFile::create(path);
  if (!file) return tl::unexpected(write_error(path, file.error()));
  return AtomicFile(std::move(*file));
}

tl::expected<void, AppError> AtomicFile::commit(std::string_view content) {
  // A failed write returns before publish, so partly written content is not published.
  if (const int e = tesmo::write_all(file_.fd(), content); e != 0) {
    return tl::unexpected(write_error(file_.path(), e));
  }
  auto published = file_.publish();
  if (!published) return tl::unexpected(write_error(file_.path(), published.error().error));
  return {};
}

}  // namespace tesmo_ingest
