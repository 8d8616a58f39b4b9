#pragma once
// Helpers shared by the serial and the parallel walker.

#include <string>
#include <string_view>
#include <utility>

#include "tesmo/ingest/walker.h"

namespace tesmo::ingest {

/// `parent` joined with `name` by one "/" (none added when `parent` ends in one).
inline std::string child_path(std::string_view parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  path += parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

/// The operating-system error `errnum` met on `path`.
inline WalkError io_error(std::string path, int errnum) {
  WalkError error;
  error.kind = WalkError::Kind::Io;
  error.path = std::move(path);
  error.os_error = errnum;
  return error;
}

}  // namespace tesmo::ingest
