#include "gzip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "base/write_all.h"

namespace tesmo::catalog::gzip {

struct Block {
  std::string input;
  std::string output;
  bool compressed = false;  // `output` is the whole member of `input`
  bool done = false;        // guarded by the writer's mutex
};

namespace {

// windowBits 15 plus 16: a gzip header and trailer around the deflate data.
constexpr int kGzipWindowBits = 15 + 16;

// One deflate stream per pool thread, reset for every block.
class Deflater {
 public:
  explicit Deflater(int level) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `input` into one whole gzip member in `output`; false (with
  // `output` empty) when zlib fails, which must never pass for a member.
  bool member(const std::string& input, std::string& output) {
    output.clear();
    if (deflateReset(&stream_) != Z_OK) return false;
    output.resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(output.data());
    stream_.avail_out = static_cast<uInt>(output.size());
    // The bound holds the whole member, so one call finishes it.
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
      output.clear();
      return false;
    }
    output.resize(output.size() - stream_.avail_out);
    return true;
  }

 private:
  z_stream stream_{};
};

}  // namespace

CompressPool::CompressPool(unsigned threads, int level)
    : level_(level), capacity_(2 * std::max(threads, 1U)) {
  threads_.reserve(std::max(threads, 1U));
  for (unsigned i = 0; i < std::max(threads, 1U); ++i) threads_.emplace_back([this] { run(); });
}

CompressPool::~CompressPool() {
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CompressPool::acquire() {
  std::unique_lock<std::mutex> lock(jobs_mu_);
  room_.wait(lock, [&] { return held_ < capacity_; });
  ++held_;
}

void CompressPool::release(std::size_t blocks) {
  if (blocks == 0) return;
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    held_ -= blocks;
  }
  room_.notify_all();
}

void CompressPool::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> lock(jobs_mu_);
    queue_.push_back(job);
  }
  work_.notify_one();
}

void CompressPool::run() {
  Deflater deflater(level_);
  for (;;) {
    Job job{};
    {
      std::unique_lock<std::mutex> lock(jobs_mu_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    // A block that could not be compressed (zlib failed, no memory for its
    // member) is completed all the same, as the writer's error.
    try {
      job.block->compressed = deflater.member(job.block->input, job.block->output);
    } catch (...) {
      job.block->compressed = false;
    }
    job.writer->completed(job.block);
  }
}

MemberWriter::MemberWriter(CompressPool& pool, int fd, std::size_t block_size)
    : pool_(pool), fd_(fd), block_size_(std::max<std::size_t>(block_size, 1)) {}

MemberWriter::~MemberWriter() {
  std::unique_lock<std::mutex> lock(pending_mu_);
  drained_.wait(lock, [&] { return pending_.empty(); });
}

tl::expected<void, OsError> MemberWriter::status() {
  std::lock_guard<std::mutex> lock(pending_mu_);
  if (error_ != 0) return tl::unexpected(OsError{error_});
  return {};
}

tl::expected<void, OsError> MemberWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!filling_) {
      filling_ = std::make_unique<Block>();
      filling_->input.reserve(block_size_);
    }
    const std::size_t room = block_size_ - filling_->input.size();
    const std::size_t n = std::min(room, bytes.size());
    filling_->input.append(bytes.data(), n);
    bytes.remove_prefix(n);
    if (filling_->input.size() >= block_size_) {
      auto ok = status();
      if (!ok) return ok;
      submit();
    }
  }
  return {};
}

void MemberWriter::submit() {
  pool_.acquire();
  Block* block = filling_.get();
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending_.push_back(std::move(filling_));
  }
  pool_.enqueue({this, block});
}

void MemberWriter::completed(Block* block) {
  // The writer may be destroyed as soon as it sees pending_ empty, so
  // nothing of it is touched once the lock is given up; the pool outlives it.
  CompressPool& pool = pool_;
  std::size_t released = 0;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    block->done = true;
    // Whoever completes the oldest block writes every finished block from
    // the front, so members reach the file in the order of their input.
    while (!pending_.empty() && pending_.front()->done) {
      const std::string& member = pending_.front()->output;
      if (error_ == 0 && !pending_.front()->compressed) error_ = EIO;
      if (error_ == 0) {
        error_ = write_all(fd_, member);
        if (error_ == 0) written_ += member.size();
      }
      pending_.pop_front();
      ++released;
    }
    if (pending_.empty()) drained_.notify_all();
  }
  pool.release(released);
}

tl::expected<uint64_t, OsError> MemberWriter::finish() {
  if (filling_ && !filling_->input.empty()) submit();
  filling_.reset();
  std::unique_lock<std::mutex> lock(pending_mu_);
  drained_.wait(lock, [&] { return pending_.empty(); });
  if (error_ != 0) return tl::unexpected(OsError{error_});
  return written_;
}

struct MemberReader::State {
  z_stream stream{};
  std::string input;
  bool input_ended = false;
  bool in_member = false;  // inside a member whose end has not been met
};

MemberReader::MemberReader(int fd) : fd_(fd), state_(std::make_unique<State>()) {
  if (inflateInit2(&state_->stream, kGzipWindowBits) != Z_OK) throw std::bad_alloc();
  state_->input.resize(64 * 1024);
  state_->stream.avail_in = 0;
}

MemberReader::~MemberReader() { inflateEnd(&state_->stream); }

tl::expected<bool, OsError> MemberReader::read(std::string& out) {
  State& s = *state_;
  z_stream& z = s.stream;
  if (z.avail_in == 0 && !s.input_ended) {
    ssize_t n = 0;
    do {
      n = ::read(fd_, s.input.data(), s.input.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return tl::unexpected(OsError{errno});
    s.input_ended = n == 0;
    z.next_in = reinterpret_cast<Bytef*>(s.input.data());
    z.avail_in = static_cast<uInt>(n);
  }
  if (z.avail_in == 0 && s.input_ended) {
    if (s.in_member) return tl::unexpected(OsError{EILSEQ});  // cut short
    return false;
  }

  const std::size_t old_size = out.size();
  const std::size_t room = 256 * 1024;
  out.resize(old_size + room);
  z.next_out = reinterpret_cast<Bytef*>(out.data() + old_size);
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_in > 0 && z.avail_out > 0) {
    s.in_member = true;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // The next member, if any, starts right after this one's trailer.
      s.in_member = false;
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR) break;
    if (rc != Z_OK) {
      out.resize(old_size);
      return tl::unexpected(OsError{EILSEQ});
    }
  }
  out.resize(old_size + room - z.avail_out);
  return true;
}

tl::expected<void, OsError> append_file(int from, int to) {
  // Within one file system the kernel copies without a trip through here.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return tl::unexpected(OsError{errno});
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(OsError{errno});
    }
    if (n == 0) return {};
    if (const int e = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        e != 0) {
      return tl::unexpected(OsError{e});
    }
  }
}

}  // namespace tesmo::catalog::gzip
