#pragma once
// Opening the files of a record in the state directory: regular files of
// the user running the program, never through a link.

#include <tl/expected.hpp>

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "tesmo/record/state_dir.h"

namespace tesmo::record {

/// What makes an entry unfit to be a file of a record: anything but a
/// regular file of the user running the program.
std::optional<std::string> unfit(const struct stat& st);

/// Why a file of a record could not be opened: refused as unfit (`refused`
/// says how), or the errno.
struct OpenFailure {
  std::optional<std::string> refused;
  int error = 0;
};

/// Opens `name` in `dir` when it is a regular file of this user, never
/// through a link and without waiting for the other end of a FIFO; with
/// O_CREAT in `flags`, makes it (mode 0600) when it is missing. What stands
/// there is looked at before it is opened, so that nothing but a regular
/// file is opened at all, and the open file is looked at again, since the
/// entry may have been replaced in between.
tl::expected<UniqueFd, OpenFailure> open_own(const StateDir& dir, const std::string& name, int flags);

}  // namespace tesmo::record
