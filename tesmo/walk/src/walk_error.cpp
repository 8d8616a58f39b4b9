/*
 * Builds the errors a walk yields and turns them into text or a skip reason. The factories fix the
 * kind, and the accessors branch on it: an Io error carries an errno, a Loop the link and its
 * ancestor, and any other just its text. Messages and warnings share the loop wording but prepare
 * their paths differently.
 */
#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "tesmo/walk/walk_result.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"

namespace tesmo::walk {

namespace {

// A path in an error message, and in a warning, which a record carries.
std::string shown_path(const std::string& path) { return log::shown(text::lossy_utf8(path)); }
std::string record_path(const std::string& path) {
  return log::record_text(text::lossy_utf8(path));
}

std::string loop_message(std::string_view link, std::string_view ancestor) {
  return fmt::format("File system loop found: {} points to an ancestor {}", link, ancestor);
}

}  // namespace

WalkError WalkError::io(std::string path, int errnum) {
  return WalkError(Kind::Io, std::move(path), errnum, false, {});
}

WalkError WalkError::listing(std::string path, int errnum) {
  return WalkError(Kind::Io, std::move(path), errnum, true, {});
}

// `detail_` holds the ancestor's path here, but the whole message for Kind::Other.
WalkError WalkError::loop(std::string link, std::string ancestor) {
  return WalkError(Kind::Loop, std::move(link), 0, false, std::move(ancestor));
}

WalkError WalkError::other(std::string text) {
  return WalkError(Kind::Other, {}, 0, false, std::move(text));
}

std::string WalkError::message() const {
  switch (kind_) {
    case Kind::Loop:
      return loop_message(shown_path(path_), shown_path(detail_));
    case Kind::Io:
      return fmt::format("IO error for operation on {}: {}", shown_path(path_),
                         os_error_message(os_error_));
    case Kind::Other:
      break;
  }
  return detail_;
}

// Empty when the error matches no skip reason: EIO, for example, falls to the default, as does any
// errno not listed.
std::optional<layout::SkipReason> WalkError::skip_reason() const {
  if (kind_ == Kind::Loop) return layout::SkipReason::FileSystemLoop;
  if (kind_ != Kind::Io) return std::nullopt;
  switch (os_error_) {
    case ELOOP:
      return layout::SkipReason::FileSystemLoop;
    case ENOENT:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
      return layout::SkipReason::BrokenFile;
    default:
      return std::nullopt;
  }
}

std::string WalkError::skip_warning() const {
  if (kind_ == Kind::Loop) return loop_message(record_path(path_), record_path(detail_));
  if (kind_ != Kind::Io) return message();
  // ELOOP comes from resolving the path, so no ancestor is known to name, unlike for Kind::Loop.
  if (os_error_ == ELOOP) {
    return fmt::format("File system loop found: {} cannot be resolved", record_path(path_));
  }
  // Only the wording depends on `listing_`: EACCES gives BrokenFile either way, but warns of an
  // unreadable directory when its listing failed and of a broken file otherwise.
  if (listing_) return fmt::format("cannot read directory, skipping: {}", record_path(path_));
  return fmt::format("found broken file, skipping: {}", record_path(path_));
}

std::string WalkError::cause() const {
  return kind_ == Kind::Io ? os_error_message(os_error_) : std::string();
}

}  // namespace tesmo::walk
