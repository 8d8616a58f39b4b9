/*
 * Builds the errors of a file system walk and turns them into text. The factories fill one set of
 * fields whose meaning depends on the kind: detail_ is the ancestor for Loop, the whole message
 * for Other and empty for Io.
 */
#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "ingest/walk.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"

namespace tesmo::ingest {

WalkError WalkError::io(std::string path, int errnum) {
  return WalkError(Kind::Io, std::move(path), errnum, {});
}

WalkError WalkError::loop(std::string link, std::string ancestor) {
  return WalkError(Kind::Loop, std::move(link), 0, std::move(ancestor));
}

WalkError WalkError::other(std::string text) {
  return WalkError(Kind::Other, {}, 0, std::move(text));
}

std::string WalkError::message() const {
  switch (kind_) {
    case Kind::Loop:
      return fmt::format("File system loop found: {} points to an ancestor {}",
                         log::shown(text::lossy_utf8(path_)), log::shown(text::lossy_utf8(detail_)));
    case Kind::Io:
      return fmt::format("IO error for operation on {}: {}", log::shown(text::lossy_utf8(path_)),
                         os_error_message(os_error_));
    case Kind::Other:
      break;
  }
  return detail_;
}

// Loop and Other errors are never skippable, whatever their text; for Io the stored errno decides.
bool WalkError::is_skippable() const {
  return kind_ == Kind::Io && (os_error_ == ENOENT || os_error_ == EACCES || os_error_ == EPERM);
}

}  // namespace tesmo::ingest
