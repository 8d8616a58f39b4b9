#pragma once
// The record that `ingest --incremental` keeps of a dataset's last
// successful run: every directory the run walked, as it found it, and how
// many documents each core then held. A later run trusts a directory whose
// identity and times are those of the record, and takes its subdirectories
// from the record instead of reading it.
//
// One record is one text file, replaced whole by rename and guarded by a
// lock file beside it, so that the tasks of a job array may share a state
// directory on a network file system.

#include <sys/types.h>

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "tesmo/walk/walk.h"

namespace tesmo::record {

/// A directory as the record keeps it.
struct DirRecord {
  walk::DirStat stat;
  /// False: the run could not see all of it (an entry that could not be
  /// read, a file skipped for a reason that may pass); the next run reads
  /// it again.
  bool complete = true;
  uint64_t files = 0;  // regular files directly in it, skipped ones too
  uint64_t docs = 0;   // documents its files gave (skipped files give none)
  std::vector<std::string> subdirs;  // names, in no particular order

  /// How the run that is making the record met it; not kept in the file.
  enum class Walked : uint8_t { No, Read, Unchanged, Unmounted };
  Walked walked = Walked::No;
};

/// The documents each core held for a dataset under one directory.
struct CoreCounts {
  uint64_t files = 0;
  uint64_t latest = 0;
  bool operator==(const CoreCounts&) const = default;
};

struct StateRecord {
  /// Everything that changes what a run sends; a record whose key differs
  /// from the run's is no record for it.
  std::string key;
  std::string dataset;  // the dataset's name, for listing records
  /// The wall-clock time at which the run that wrote it started: a
  /// directory whose times lie within the timestamp granularity of it may
  /// have changed again, unseen, while it was read.
  int64_t started_ns = 0;
  /// By walked directory (absolute): what the cores held after that run.
  std::map<std::string, CoreCounts> counts;
  /// By absolute path.
  std::unordered_map<std::string, DirRecord> dirs;
};

/// How far apart two times may be and still fall in one tick of a file
/// system's clock: Lustre keeps whole seconds, FAT two; a little more
/// allows for a file server's clock running behind this machine's.
inline constexpr int64_t kTimestampGranularityNs = 2'000'000'000;

/// Whether a directory recorded as `recorded` that `stat` now finds as
/// `now` holds the entries the record lists.
bool unchanged(const StateRecord& record, const DirRecord& recorded, const walk::DirStat& now);

/// The directory of the records, open. The files of a record (the record,
/// its lock, its temporary files) are opened relative to it, never through
/// a symbolic link, and used only when they are regular files of the user
/// running the program: what others plant in a directory they may write is
/// refused, never followed, created or changed. Movable, not copyable.
class StateDir {
 public:
  /// The directory at `path`, which may itself be reached through links;
  /// the error: "cannot open the state directory {path}: {system error}".
  static tl::expected<StateDir, std::string> open(std::string path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  /// The path of the entry `name` in it, as messages show it.
  std::string path_of(std::string_view name) const;

 private:
  StateDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

/// Why a record cannot be read.
struct RecordError {
  enum class Kind {
    Missing,     // there is none
    Refused,     // not a regular file of this user: a link, a FIFO, another user's file
    Unreadable,  // it cannot be read, or it is not a whole record of this program
  };
  Kind kind;
  /// Refused: "refusing {path}: it is a symbolic link, not a regular file",
  /// "refusing {path}: it is owned by user {uid}, not by the user running
  /// this program ({uid})". Otherwise what is wrong, without the path
  /// ("cannot read it: ...", "line 12: ...", "the checksum does not match
  /// its content").
  std::string message;
};

/// Reads the record `name` in `dir`.
tl::expected<StateRecord, RecordError> read_record(const StateDir& dir, std::string_view name);

/// Only the dataset name, key and start of the record `name` in `dir`,
/// without reading the directories.
tl::expected<StateRecord, RecordError> read_record_header(const StateDir& dir, std::string_view name);

/// Writes `record` as `name` in `dir`, replacing what was there in one
/// rename (a link in its place is replaced, never written through); the
/// error says what failed.
tl::expected<void, std::string> write_record(const StateDir& dir, std::string_view name,
                                             const StateRecord& record);

/// The record in `content`, the whole text of a record file; with
/// `header_only`, only its key, dataset and start, read from its first lines.
tl::expected<StateRecord, std::string> parse_record(std::string_view content,
                                                    bool header_only = false);

/// The text of `record`, in pieces to `sink`, directories sorted by path.
void format_record(const StateRecord& record, const std::function<void(std::string_view)>& sink);

/// The file name of the record of `dataset` for one Solr site and its cores
/// (`site`): the name made safe as a file name, and a digest of both.
std::string record_file_name(std::string_view dataset, std::string_view site);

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

/// The lock of one record, held while a run uses it: an open file
/// description lock on "{record}.lock", which the system releases whatever
/// ends the process, and which network file systems pass on to the server.
/// Movable, not copyable.
class RecordLock {
 public:
  /// Takes the lock of the record `name` in `dir` without waiting, making
  /// the lock file when it is missing, readable and writable by this user
  /// alone (whoever can open it can hold it). The error: "another run is
  /// using the record {path}", the refusal of a lock file that is not a
  /// regular file of this user ("refusing {path}: ..."), or why it could
  /// not be taken.
  static tl::expected<RecordLock, std::string> take(const StateDir& dir, std::string_view name);

  /// Removes the temporary files of the record (see is_temporary_name) that
  /// are regular files of this user. Every run writes a record while it
  /// holds its lock, so whatever the holder finds was left by a run that
  /// ended while it wrote: killed, or on a machine that went down.
  StaleTemporaries remove_stale_temporaries(const StateDir& dir) const;

 private:
  RecordLock(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  UniqueFd fd_;
  std::string name_;  // the record's
};

}  // namespace tesmo::record
