#pragma once
// A record file (state_record.h), read where a walk needs it and written as
// a stream: the reader holds its header and trailer and reads one node at a
// time; the writer hashes what it writes and publishes the file whole.

#include <tl/expected.hpp>

#include <xxhash.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/pending_file.h"
#include "base/unique_fd.h"
#include "tesmo/record/record_error.h"
#include "tesmo/record/state_dir.h"
#include "tesmo/record/state_record.h"

namespace tesmo::record {

/// A node of a record file and where it lies in the file.
struct PlacedNode {
  DirNode node;
  uint64_t pos = 0;  // its first byte
  uint64_t end = 0;  // past its last byte
  /// Where the stretch of it and everything below it begins.
  uint64_t subtree_begin() const { return pos - node.span; }
};

/// The record of the last run, open. Opening reads the file through once to
/// check its checksum, keeping only its header and trailer; nodes are read
/// when asked for. Movable, not copyable; node_at() and copy() may be called
/// from any thread at once.
class RecordReader {
 public:
  /// The record `name` in `dir`: Missing, Refused (what stands there is not
  /// a regular file of this user) or Unreadable when it cannot be read or is
  /// not a whole record. A record of the earlier format is opened with its
  /// header alone (format 1), and holds no tree.
  static tl::expected<RecordReader, RecordError> open(const StateDir& dir, std::string_view name);

  const RecordHeader& header() const { return header_; }
  const RecordTrailer& trailer() const { return trailer_; }
  /// The first byte after the header, and the first of the trailer: the
  /// nodes lie between them.
  uint64_t tree_begin() const { return tree_begin_; }
  uint64_t trailer_begin() const { return trailer_begin_; }

  /// The node at `pos`; `top` for the tree's top node. The error says what
  /// is wrong with what lies there.
  tl::expected<PlacedNode, std::string> node_at(uint64_t pos, bool top) const;
  /// Hands the bytes [begin, end) of the file to `sink` in pieces; the
  /// errno of a read that failed, or EIO for a file that ends before.
  int copy(uint64_t begin, uint64_t end, const std::function<void(std::string_view)>& sink) const;

 private:
  RecordReader(UniqueFd fd, RecordHeader header) : fd_(std::move(fd)), header_(std::move(header)) {}

  UniqueFd fd_;
  RecordHeader header_;
  RecordTrailer trailer_;
  uint64_t tree_begin_ = 0;
  uint64_t trailer_begin_ = 0;
};

/// Only the header of the record `name` in `dir`, read from its first
/// bytes; the errors of RecordReader::open().
tl::expected<RecordHeader, RecordError> read_record_header(const StateDir& dir, std::string_view name);

/// A record file being written beside the record it replaces: nothing is
/// made until the first byte is written, and the file takes the record's
/// place only when published whole (PendingFile). The first write makes the
/// file and writes its beginning through `beginning`. Movable, not
/// copyable.
class RecordWriter {
 public:
  RecordWriter(const StateDir& dir, std::string name, std::function<void(RecordWriter&)> beginning = {});
  ~RecordWriter();
  RecordWriter(RecordWriter&&) noexcept;
  RecordWriter& operator=(RecordWriter&&) noexcept;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  /// Whether anything has been written.
  bool begun() const { return begun_; }
  /// Makes the file and writes its beginning, when nothing has been written yet.
  void begin();
  void write(std::string_view bytes);
  /// Writes the bytes [begin, end) of `from`.
  void copy(const RecordReader& from, uint64_t begin, uint64_t end);
  /// The bytes written so far.
  uint64_t position() const { return position_; }
  /// Writes `trailer` and the last line and moves the file into the
  /// record's place; the error says what failed, here or in an earlier
  /// write ("cannot write it: ...").
  tl::expected<void, std::string> publish(const RecordTrailer& trailer);

 private:
  void flush();

  const StateDir* dir_;
  std::string name_;
  std::function<void(RecordWriter&)> beginning_;
  std::optional<PendingFile> file_;
  XXH3_state_t* hash_ = nullptr;
  std::string buffer_;
  uint64_t position_ = 0;
  bool begun_ = false;
  std::string error_;  // the first failure
};

}  // namespace tesmo::record
