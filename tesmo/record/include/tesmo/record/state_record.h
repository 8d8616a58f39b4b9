#pragma once
// The text of the record that `ingest --incremental` keeps of a dataset's
// last successful run: every directory the run walked, as it found it, and
// how many documents each core then held. A later run trusts a directory
// whose identity and times are those of the record, and takes its
// subdirectories from the record instead of reading it.
//
// A record is one file, in this order:
//
//   tesmo-ingest record 2          the format
//   key {key}                      what the run sent, to which cores
//   dataset {name}
//   started {ns}                   the wall-clock start of the run that wrote it
//   the tree: one node per directory, each after the nodes of its subdirectories
//   root {offset}                  of the tree's top node (none when it has none)
//   count {files} {latest} {dir}   per walked directory, by directory
//   end {offset} {checksum}        of the `root` line; the checksum covers all before
//
// A node is a line for the directory and one line per subdirectory:
//
//   dir {span} {complete} {dev} {ino} {mtime} {ctime} {files} {docs} {n} {name}
//   above {span} {n} {name}        a directory no run walked, above walked ones
//   sub {back} {name}              n times
//
// `back` is how many bytes before its parent's node a subdirectory's node
// starts (0: the record knows only its name), and `span` how many bytes of
// the nodes below it come before a node: a directory and everything below it
// are one stretch of the file that ends with its node, and offsets within it
// hold wherever it is copied. So a reader follows a walk from the top node
// down without reading the rest of the file, and a writer copies an
// unchanged part of the tree as it is. The top node is named by its absolute
// path, every other node by its name in its parent. Names and paths are byte
// strings: every byte that would end a field or a line, and '%' itself, is
// written as %XX.

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/walk/walk_result.h"

namespace tesmo::record {

/// The format this program writes; a record of another format is a record
/// of an earlier program, which no run trusts.
inline constexpr int kRecordFormat = 2;

/// The documents each core held for a dataset under one directory.
struct CoreCounts {
  uint64_t files = 0;
  uint64_t latest = 0;
  bool operator==(const CoreCounts&) const = default;
};

/// The counts of a record, by walked directory (absolute).
using RecordCounts = std::map<std::string, CoreCounts>;

/// The first lines of a record.
struct RecordHeader {
  int format = kRecordFormat;
  /// Everything that changes what a run sends; a record whose key differs
  /// from the run's is no record for it.
  std::string key;
  std::string dataset;  // the dataset's name, for listing records
  /// The wall-clock time at which the run that wrote it started: a
  /// directory whose times lie within the timestamp granularity of it may
  /// have changed again, unseen, while it was read.
  int64_t started_ns = 0;
};

/// One directory of the tree, as a node holds it.
struct DirNode {
  enum class Kind : uint8_t {
    Dir,    // walked
    Above,  // not walked: only the way to walked directories below it
  };
  Kind kind = Kind::Dir;
  walk::DirStat stat;
  /// False: the run could not see all of it (an entry that could not be
  /// read, a file skipped for a reason that may pass); the next run reads
  /// it again.
  bool complete = true;
  uint64_t files = 0;  // regular files directly in it, skipped ones too
  uint64_t docs = 0;   // documents its files gave (skipped files give none)
  uint64_t span = 0;   // bytes of its subtree before its node
  /// Its name in its parent; the top node's is its absolute path.
  std::string name;
  /// Its subdirectories' names, in the order of the walk that met them,
  /// and how far before this node each one's node starts (0: none).
  std::vector<std::string> subdirs;
  std::vector<uint64_t> backs;

  bool operator==(const DirNode&) const = default;
};

/// How far apart two times may be and still fall in one tick of a file
/// system's clock: Lustre keeps whole seconds, FAT two; a little more
/// allows for a file server's clock running behind this machine's.
inline constexpr int64_t kTimestampGranularityNs = 2'000'000'000;

/// Whether a directory recorded as `recorded` by a run that started at
/// `started_ns`, which `stat` now finds as `now`, holds the entries the
/// record lists.
bool unchanged(int64_t started_ns, const DirNode& recorded, const walk::DirStat& now);

/// Appends the header lines of `header`.
void append_header(std::string& out, const RecordHeader& header);
/// The header at the start of `text` and its length in bytes. Reads the
/// header of a record of the earlier format too (its first four lines are
/// alike), with `format` 1.
tl::expected<std::pair<RecordHeader, std::size_t>, std::string> parse_header(std::string_view text);

/// Appends the lines of `node`.
void append_node(std::string& out, const DirNode& node);
/// What parse_node() found at the start of a text.
enum class NodeParse { Whole, CutShort };
/// The node at the start of `text` into `node`, and its length; CutShort
/// when `text` ends before the node does (more of the file is needed); the
/// error says what is wrong. `top`: the node is a tree's top node, named by
/// an absolute path.
tl::expected<std::pair<NodeParse, std::size_t>, std::string> parse_node(std::string_view text, bool top,
                                                                        DirNode& node);

/// The lines after the tree.
struct RecordTrailer {
  std::optional<uint64_t> root;  // the offset of the top node
  RecordCounts counts;
};
void append_trailer(std::string& out, const RecordTrailer& trailer);
tl::expected<RecordTrailer, std::string> parse_trailer(std::string_view text);

/// The last line, for a trailer at `trailer_offset` and a checksum of
/// everything before the line.
void append_end(std::string& out, uint64_t trailer_offset, uint64_t checksum);
/// The last line of a record file, from its tail (at least its last line);
/// the offset of the trailer and the checksum.
struct RecordEnd {
  uint64_t trailer_offset = 0;
  uint64_t checksum = 0;
  std::size_t size = 0;  // of the line
};
tl::expected<RecordEnd, std::string> parse_end(std::string_view tail);

/// The file name of the record of `dataset` for one Solr site and its cores
/// (`site`): the name made safe as a file name, and a digest of both.
std::string record_file_name(std::string_view dataset, std::string_view site);

}  // namespace tesmo::record
