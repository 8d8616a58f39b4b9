#pragma once
// gzip files written as consecutive members, one per block of input, so that
// blocks compress in parallel: a valid gzip file that every reader (gzip,
// Python's gzip module, pandas) reads whole as one stream.

#include <tl/expected.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/os_error.h"

namespace tesmo::catalog::gzip {

/// zlib level of the members. At 3, catalogue rows compress 14-fold
/// (bench/catalog_bench.cpp) to 28-fold (a generated CMIP6 tree) about as
/// fast as at 1; 6 makes the output about a quarter smaller at less than
/// half the speed.
inline constexpr int kDefaultLevel = 3;
/// Input bytes per member. The deflate window is 32 KiB, so larger members
/// gain little, while every block held in flight costs memory.
inline constexpr std::size_t kDefaultBlockSize = 256 * 1024;

class MemberWriter;
struct Block;  // input bytes and the member they compress to

/// Threads that compress the blocks of every MemberWriter of a run and
/// write them to their files in order. At most 2 x threads blocks are held
/// at once (queued, being compressed, or compressed and waiting for an
/// earlier block of the same file), whatever the number of writers; a writer
/// that submits beyond that waits. Safe to use from any thread. Destroy it
/// only after every writer that uses it.
class CompressPool {
 public:
  /// `threads` 0 counts as 1. `level` is a zlib level from 0 to 9.
  CompressPool(unsigned threads, int level = kDefaultLevel);
  ~CompressPool();
  CompressPool(const CompressPool&) = delete;
  CompressPool& operator=(const CompressPool&) = delete;

 private:
  friend class MemberWriter;
  struct Job {
    MemberWriter* writer;
    Block* block;
  };
  void acquire();            // waits for room for one more block
  void release(std::size_t blocks);
  void enqueue(Job job);
  void run();

  const int level_;
  const std::size_t capacity_;
  std::mutex jobs_mu_;
  std::condition_variable work_;  // signalled when a job is queued or the pool stops
  std::condition_variable room_;  // signalled when held blocks are released
  std::deque<Job> queue_;         // guarded by jobs_mu_
  std::size_t held_ = 0;          // guarded by jobs_mu_
  bool stopping_ = false;         // guarded by jobs_mu_
  std::vector<std::thread> threads_;
};

/// Writes a byte stream to `fd` (not owned, left open) as gzip members of
/// `block_size` input bytes each, compressed on `pool`. Used by one thread;
/// the pool's threads write the members in order behind it. A failed write
/// is reported by the next call of write() or by finish(). Not copyable or
/// movable: the pool's threads hold its address.
class MemberWriter {
 public:
  MemberWriter(CompressPool& pool, int fd, std::size_t block_size = kDefaultBlockSize);
  /// Waits for the blocks in flight; what finish() would still write is dropped.
  ~MemberWriter();
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  tl::expected<void, OsError> write(std::string_view bytes);
  /// Compresses what is buffered, waits until every member is written and
  /// returns the number of bytes written to the file.
  tl::expected<uint64_t, OsError> finish();

 private:
  friend class CompressPool;
  void submit();
  void completed(Block* block);  // on a pool thread
  tl::expected<void, OsError> status();

  CompressPool& pool_;
  const int fd_;
  const std::size_t block_size_;
  std::unique_ptr<Block> filling_;  // only touched by the writing thread
  std::mutex pending_mu_;
  std::condition_variable drained_;            // signalled when pending_ becomes empty
  std::deque<std::unique_ptr<Block>> pending_;  // submitted, oldest first; guarded by pending_mu_
  uint64_t written_ = 0;                        // guarded by pending_mu_
  int error_ = 0;                               // first failed write's errno; guarded by pending_mu_
};

/// Reads a file of consecutive gzip members as one stream.
class MemberReader {
 public:
  /// `fd` is not owned and is read from its current offset.
  explicit MemberReader(int fd);
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  /// Appends the next decompressed bytes to `out`; false once the stream has
  /// ended. A read error is an OsError; data that is no gzip is EILSEQ.
  tl::expected<bool, OsError> read(std::string& out);

 private:
  const int fd_;
  struct State;
  std::unique_ptr<State> state_;
};

/// Copies the rest of `from` (from its current offset) to the end of `to`.
tl::expected<void, OsError> append_file(int from, int to);

}  // namespace tesmo::catalog::gzip
