/*
 * Reads and writes record files made of a header, a tree of nodes, a trailer, and a last line with
 * the trailer's offset and a checksum of everything before that line. RecordReader::open() checks
 * these parts before it hands out a reader, whose node_at() and copy() then read at absolute
 * positions and share no file offset. RecordWriter creates its file on first use, buffers and
 * hashes what it is given, and holds on to the first error, so callers may go on writing and learn
 * of it from publish(), which completes the file and puts it in place.
 */
#include "tesmo/record/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "base/os_error.h"
#include "base/write_all.h"
#include "own_file.h"

namespace tesmo::record {

namespace {

// 64 KiB: the step in which files are copied, the fill at which the writer flushes, and the part
// of a file in which its whole header must lie.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// Reads up to `size` bytes at `pos`; fewer only at the end of the file.
tl::expected<std::string, int> read_at(int fd, uint64_t pos, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    // One call may bring fewer bytes than asked for: if 600 of 1024 arrive, the next asks for 424
    // at pos + 600.
    const ssize_t n = ::pread(fd, bytes.data() + have, size - have, static_cast<off_t>(pos + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

std::string cannot_read(int error) { return fmt::format("cannot read it: {}", os_error_message(error)); }

// Sorts the failures of open_own() into three kinds: refused, missing (ENOENT) and unreadable, so
// that callers can treat a record that does not exist apart from one that cannot be used.
tl::expected<UniqueFd, RecordError> open_record(const StateDir& dir, std::string_view name) {
  const std::string file(name);
  auto fd = open_own(dir, file, O_RDONLY);
  if (!fd) {
    const OpenFailure& failure = fd.error();
    if (failure.refused) return tl::unexpected(RecordError::refused(dir.path_of(name), *failure.refused));
    std::string why = fmt::format("cannot open it: {}", os_error_message(failure.error));
    if (failure.error == ENOENT) return tl::unexpected(RecordError::missing(std::move(why)));
    return tl::unexpected(RecordError::unreadable(std::move(why)));
  }
  return std::move(*fd);
}

struct Hash {
  Hash() : state(XXH3_createState()) {
    if (state == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state);
  }
  ~Hash() { XXH3_freeState(state); }
  // A copy would free the same state twice.
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  XXH3_state_t* state;
};

}  // namespace

tl::expected<RecordReader, RecordError> RecordReader::open(const StateDir& dir, std::string_view name) {
  auto fd = open_record(dir, name);
  if (!fd) return tl::unexpected(std::move(fd.error()));
  auto unreadable = [](std::string why) { return tl::unexpected(RecordError::unreadable(std::move(why))); };
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return unreadable(cannot_read(errno));
  // Taken once: the offsets below are all measured against this size.
  const auto size = static_cast<uint64_t>(st.st_size);
  auto first = read_at(fd->get(), 0, static_cast<std::size_t>(std::min<uint64_t>(size, kChunk)));
  if (!first) return unreadable(cannot_read(first.error()));
  auto header = parse_header(*first);
  if (!header) return unreadable(std::move(header.error()));
  RecordReader reader(std::move(*fd), std::move(header->first));
  // A record of another format comes back with its header alone. Its tree, checksum and trailer
  // have not been looked at, so callers must compare the format before using them.
  if (reader.header_.format != kRecordFormat) return reader;
  reader.tree_begin_ = header->second;

  // The last line says where the trailer begins and what the checksum of
  // everything before it is.
  const uint64_t tail_size = std::min<uint64_t>(size, 256);
  auto tail = read_at(reader.fd_.get(), size - tail_size, static_cast<std::size_t>(tail_size));
  if (!tail) return unreadable(cannot_read(tail.error()));
  auto end = parse_end(*tail);
  if (!end) return unreadable(std::move(end.error()));
  const uint64_t checked = size - end->size;
  // In a file of 10000 bytes whose last line takes 40, the trailer may begin at byte 9960 at the
  // latest. This also keeps the subtraction that sizes the trailer from wrapping.
  if (end->trailer_offset < reader.tree_begin_ || end->trailer_offset > checked) {
    return unreadable("bad last line");
  }
  const Hash hash;
  // Hashing runs over the whole file up to the last line, so a changed byte anywhere in the tree
  // is found here, before a node is read.
  const int failed = reader.copy(0, checked, [&](std::string_view chunk) {
    XXH3_64bits_update(hash.state, chunk.data(), chunk.size());
  });
  if (failed != 0) return unreadable(cannot_read(failed));
  if (XXH3_64bits_digest(hash.state) != end->checksum) {
    return unreadable("the checksum does not match its content");
  }
  reader.trailer_begin_ = end->trailer_offset;
  auto trailer_text = read_at(reader.fd_.get(), reader.trailer_begin_,
                              static_cast<std::size_t>(checked - reader.trailer_begin_));
  if (!trailer_text) return unreadable(cannot_read(trailer_text.error()));
  auto trailer = parse_trailer(*trailer_text);
  if (!trailer) return unreadable(std::move(trailer.error()));
  // A trailer without a root is accepted; a root that is given must lie inside the tree.
  if (trailer->root && (*trailer->root < reader.tree_begin_ || *trailer->root >= reader.trailer_begin_)) {
    return unreadable("bad root");
  }
  reader.trailer_ = std::move(*trailer);
  return reader;
}

tl::expected<PlacedNode, std::string> RecordReader::node_at(uint64_t pos, bool top) const {
  // Besides refusing positions outside the tree, this keeps the subtraction for room from
  // wrapping.
  if (pos < tree_begin_ || pos >= trailer_begin_) {
    return tl::unexpected(fmt::format("at byte {}: no node lies there", pos));
  }
  // Most nodes are a few hundred bytes; one with many subdirectories is
  // read again with room for it.
  const uint64_t room = trailer_begin_ - pos;
  // With 5000 bytes of room the sizes tried are 1024, 4096 and 5000; a node still not whole at the
  // last one is cut short.
  for (uint64_t size = std::min<uint64_t>(room, 1024);; size = std::min(room, 4 * size)) {
    auto bytes = read_at(fd_.get(), pos, static_cast<std::size_t>(size));
    if (!bytes) return tl::unexpected(fmt::format("at byte {}: {}", pos, cannot_read(bytes.error())));
    PlacedNode placed;
    auto parsed = parse_node(*bytes, top, placed.node);
    if (!parsed) return tl::unexpected(fmt::format("at byte {}: {}", pos, parsed.error()));
    if (parsed->first == NodeParse::Whole) {
      placed.pos = pos;
      placed.end = pos + parsed->second;
      // What lies below a node comes before it, within the tree.
      if (placed.node.span > pos - tree_begin_) return tl::unexpected(fmt::format("at byte {}: bad span", pos));
      // Since the span reaches back no further than the start of the tree, a back within the span
      // can be subtracted from pos without leaving the tree. A back of 0 passes too.
      for (const uint64_t back : placed.node.backs) {
        if (back > placed.node.span) return tl::unexpected(fmt::format("at byte {}: bad subdirectory", pos));
      }
      return placed;
    }
    if (size == room) return tl::unexpected(fmt::format("at byte {}: the node is cut short", pos));
  }
}

// Returns 0 or an errno. The view given to the sink is good only during that call, since the next
// read reuses the buffer; an empty range never calls it.
int RecordReader::copy(uint64_t begin, uint64_t end, const std::function<void(std::string_view)>& sink) const {
  std::string chunk(static_cast<std::size_t>(std::min<uint64_t>(end - begin, kChunk)), '\0');
  while (begin < end) {
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(end - begin, chunk.size()));
    const ssize_t n = ::pread(fd_.get(), chunk.data(), want, static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // The file ends before `end`, so the range cannot be delivered in full; pread() sets no errno
    // for this.
    if (n == 0) return EIO;
    sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    begin += static_cast<uint64_t>(n);
  }
  return 0;
}

// Reads the header and nothing more: the checksum is not verified, so success says nothing about
// the tree or the trailer.
tl::expected<RecordHeader, RecordError> read_record_header(const StateDir& dir, std::string_view name) {
  auto fd = open_record(dir, name);
  if (!fd) return tl::unexpected(std::move(fd.error()));
  auto first = read_at(fd->get(), 0, kChunk);
  if (!first) return tl::unexpected(RecordError::unreadable(cannot_read(first.error())));
  auto header = parse_header(*first);
  if (!header) return tl::unexpected(RecordError::unreadable(std::move(header.error())));
  return std::move(header->first);
}

// Creates no file yet; begin() does that. The directory is kept by pointer and must outlive the
// writer.
RecordWriter::RecordWriter(const StateDir& dir, std::string name, std::function<void(RecordWriter&)> beginning)
    : dir_(&dir), name_(std::move(name)), beginning_(std::move(beginning)), hash_(XXH3_createState()) {
  if (hash_ == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(hash_);
}

RecordWriter::~RecordWriter() {
  if (hash_ != nullptr) XXH3_freeState(hash_);
}

RecordWriter::RecordWriter(RecordWriter&& other) noexcept
    : dir_(other.dir_),
      name_(std::move(other.name_)),
      beginning_(std::move(other.beginning_)),
      file_(std::move(other.file_)),
      hash_(std::exchange(other.hash_, nullptr)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      begun_(other.begun_),
      error_(std::move(other.error_)) {}

RecordWriter& RecordWriter::operator=(RecordWriter&& other) noexcept {
  // Without this test a self-move would free the state and then go on using it.
  if (this != &other) {
    if (hash_ != nullptr) XXH3_freeState(hash_);
    dir_ = other.dir_;
    name_ = std::move(other.name_);
    beginning_ = std::move(other.beginning_);
    file_ = std::move(other.file_);
    hash_ = std::exchange(other.hash_, nullptr);
    buffer_ = std::move(other.buffer_);
    position_ = other.position_;
    begun_ = other.begun_;
    error_ = std::move(other.error_);
  }
  return *this;
}

void RecordWriter::begin() {
  if (begun_) return;
  // Set before `beginning_` runs, because that callback calls write(), which calls begin() again
  // and must return at once.
  begun_ = true;
  auto file = PendingFile::create_at(dir_->fd(), name_, dir_->path_of(name_));
  if (!file) {
    error_ = fmt::format("cannot create it: {}", os_error_message(file.error()));
  } else {
    file_.emplace(std::move(*file));
  }
  if (beginning_) beginning_(*this);
}

void RecordWriter::write(std::string_view bytes) {
  begin();
  // Counts bytes accepted, not bytes flushed, and goes on counting after an error, so positions
  // stay consistent for the caller.
  position_ += bytes.size();
  if (!error_.empty()) return;
  buffer_ += bytes;
  // The buffer may pass 64 KiB: 65000 bytes held and 1000 more go out together as 66000.
  if (buffer_.size() >= kChunk) flush();
}

void RecordWriter::copy(const RecordReader& from, uint64_t begin, uint64_t end) {
  if (begin >= end) return;
  this->begin();
  // A failed write does not stop the reading; write() then only counts, and the first error is the
  // one kept.
  const int failed = from.copy(begin, end, [&](std::string_view chunk) { write(chunk); });
  if (failed != 0 && error_.empty()) {
    error_ = fmt::format("cannot read the record of the last run: {}", os_error_message(failed));
  }
}

void RecordWriter::flush() {
  if (buffer_.empty() || !error_.empty()) return;
  XXH3_64bits_update(hash_, buffer_.data(), buffer_.size());
  // With no error set, file_ holds a file, since begin() sets one or the other.
  if (const int failed = write_all(file_->fd(), buffer_); failed != 0) {
    error_ = fmt::format("cannot write it: {}", os_error_message(failed));
  }
  buffer_.clear();
}

tl::expected<void, std::string> RecordWriter::publish(const RecordTrailer& trailer) {
  begin();
  std::string text;
  // Must follow begin(), whose callback may write and so move the position.
  const uint64_t trailer_offset = position_;
  append_trailer(text, trailer);
  write(text);
  // The digest below covers only what has been flushed, so the trailer has to leave the buffer
  // first.
  flush();
  if (!error_.empty()) return tl::unexpected(error_);
  text.clear();
  append_end(text, trailer_offset, XXH3_64bits_digest(hash_));
  // Bypasses write(), as the last line carries the checksum and is not covered by it; open()
  // leaves the same bytes out when it checks.
  if (const int failed = write_all(file_->fd(), text); failed != 0) {
    return tl::unexpected(fmt::format("cannot write it: {}", os_error_message(failed)));
  }
  if (auto published = file_->publish(); !published) {
    return tl::unexpected(fmt::format("cannot {} it: {}",
                                      published.error().stage == PendingFile::Failure::Stage::Write
                                          ? "write"
                                          : "replace",
                                      os_error_message(published.error().error)));
  }
  return {};
}

}  // namespace tesmo::record
