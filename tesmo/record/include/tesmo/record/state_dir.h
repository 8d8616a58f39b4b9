#pragma once
// The directory of the records of `ingest --incremental`. One record is one
// text file, replaced whole by rename and guarded by a lock file beside it,
// so that the tasks of a job array may share a state directory on a network
// file system.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "tesmo/record/record_error.h"

namespace tesmo::record {

/// The directory of the records, open. The files of a record (the record,
/// its lock, its temporary files) are opened relative to it, never through
/// a symbolic link, and used only when they are regular files of the user
/// running the program: what others plant in a directory they may write is
/// refused, never followed, created or changed. Movable, not copyable.
class StateDir {
 public:
  /// The directory at `path`, which may itself be reached through links;
  /// the error (Unusable): "cannot open the state directory {path}: {system
  /// error}".
  static tl::expected<StateDir, RecordError> open(std::string path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  /// The path of the entry `name` in it, as messages show it.
  std::string path_of(std::string_view name) const;

 private:
  StateDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

/// The name of the dataset whose record is the file at `path`; nullopt when
/// the file is no record that can be read.
std::optional<std::string> record_dataset(const std::string& path);

/// What a record's lock holder found of temporary files that earlier runs
/// left of the record.
struct StaleTemporaries {
  std::vector<std::string> removed;  // their paths
  struct Kept {
    std::string path;
    std::string why;  // "it is a symbolic link, not a regular file", ...
  };
  /// Entries with the name of a temporary file of the record that are not
  /// this user's regular files, or could not be removed: left alone.
  std::vector<Kept> kept;
};

/// The names in a state directory that may be temporary files of its
/// records, listed once for a run of many datasets: listed for each one, a
/// directory of thousands of records would be read as many times. A
/// temporary file left after the listing is found by the next run.
class TemporaryNames {
 public:
  /// Lists `dir`. A listing that fails says so to every record it is asked
  /// about, as a listing of its own would (remove_stale_temporaries).
  static TemporaryNames list(const StateDir& dir);
  /// The listed names that are those of temporary files of the record
  /// `name` (see is_temporary_name), in byte order.
  std::vector<std::string> of(std::string_view name) const;
  /// Why the directory could not be listed ("cannot list it: {system
  /// error}"); nullopt when it was.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::vector<std::string> hidden_;  // the names that begin with a dot, in byte order
  std::optional<std::string> failure_;
};

/// The lock of one record, held while a run uses it: an open file
/// description lock on "{record}.lock", which the system releases whatever
/// ends the process, and which network file systems pass on to the server.
/// Movable, not copyable.
class RecordLock {
 public:
  /// Takes the lock of the record `name` in `dir` without waiting, making
  /// the lock file when it is missing, readable and writable by this user
  /// alone (whoever can open it can hold it). The error: "another run is
  /// using the record {path}" or why it could not be taken (Unusable), or
  /// the refusal of a lock file that is not a regular file of this user
  /// (Refused).
  static tl::expected<RecordLock, RecordError> take(const StateDir& dir, std::string_view name);

  /// Removes the temporary files of the record (see is_temporary_name) that
  /// are regular files of this user. Every run writes a record while it
  /// holds its lock, so whatever the holder finds was left by a run that
  /// ended while it wrote: killed, or on a machine that went down.
  StaleTemporaries remove_stale_temporaries(const StateDir& dir) const;
  /// The same, for the temporary files that `listed`, a listing of `dir`
  /// made before the lock was taken, names.
  StaleTemporaries remove_stale_temporaries(const StateDir& dir, const TemporaryNames& listed) const;

 private:
  RecordLock(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  UniqueFd fd_;
  std::string name_;  // the record's
};

}  // namespace tesmo::record
