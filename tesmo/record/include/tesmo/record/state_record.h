#pragma once
// The record that `ingest --incremental` keeps of a dataset's last
// successful run: every directory the run walked, as it found it, and how
// many documents each core then held. A later run trusts a directory whose
// identity and times are those of the record, and takes its subdirectories
// from the record instead of reading it. This is the record as a value and
// its text; state_dir.h reads and writes it.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesmo/walk/walk_result.h"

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

/// The record in `content`, the whole text of a record file; with
/// `header_only`, only its key, dataset and start, read from its first lines.
tl::expected<StateRecord, std::string> parse_record(std::string_view content,
                                                    bool header_only = false);

/// The text of `record`, in pieces to `sink`, directories sorted by path.
void format_record(const StateRecord& record, const std::function<void(std::string_view)>& sink);

/// The file name of the record of `dataset` for one Solr site and its cores
/// (`site`): the name made safe as a file name, and a digest of both.
std::string record_file_name(std::string_view dataset, std::string_view site);

}  // namespace tesmo::record
