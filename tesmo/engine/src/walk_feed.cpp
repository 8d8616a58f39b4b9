#include "tesmo/engine/walk_feed.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>
#include <variant>

#include "tesmo/walk/channel.h"
#include "tesmo/walk/parallel_walker.h"

namespace tesmo::engine {

namespace {

// A walk failure that is not a walk error: reported to the worker as a walk
// error, which fails the dataset instead of ending it as if the walk were
// complete.
walk::WalkError crash_error(const std::exception& e) { return walk::WalkError::other(e.what()); }

// Walk results travel to the worker in runs (chunks), each converted as a
// whole ahead of it. How far the walk may run ahead: with conversion threads
// 16 runs of 256, so that those threads have work in hand; in a serial run,
// where the worker converts every file, 10 runs of 10, about a hundred
// results, so that the walk reads little before the worker needs it.
struct ChunkShape {
  std::size_t size;
  std::size_t ahead;
};
constexpr ChunkShape kConvertedAhead{256, 16};
constexpr ChunkShape kSerial{10, 10};

// A walk starts on the worker's thread, which reads its listings and
// converts its files (ahead, as a conversion thread would) itself: most
// datasets of an archive are small, and for them a walking thread, the pool
// and the conversion threads would cost a hand-off per directory and per
// chunk, more than the work handed off. A
// walk that yields more results than this goes on as a feed of its own,
// with the pool reading ahead; so does one that has more directories to read
// than this, which the pool's threads read at once (a chain of directories,
// one below the other, is read no faster by many threads than by one).
constexpr std::size_t kSmallWalk = 256;
constexpr std::size_t kSmallBreadth = 8;

}  // namespace

struct WalkFeed::Chunk {
  std::vector<WalkItem> items;
  // What the sink wrote ahead for the chunk's files, and their versions,
  // back to back; written by the one conversion task of the chunk.
  std::string text;
  bool converted = false;  // guarded by Shared::conversion_mu
  bool local = false;      // walked and converted on the worker's thread
};

// Shared by the walking thread, the conversion tasks of its chunks and the
// worker.
struct WalkFeed::Shared {
  Shared(layout::Dataset d, const RecordSink& s, std::size_t ahead)
      : dataset(std::move(d)), sink(s), channel(ahead) {}
  const layout::Dataset dataset;
  const RecordSink& sink;  // writes ahead; outlives every conversion
  // The size of the last chunk's text, for the room the next one takes.
  std::atomic<std::size_t> text_hint{0};
  walk::BoundedChannel<std::shared_ptr<Chunk>> channel;
  std::mutex conversion_mu;
  std::condition_variable changed;  // a chunk was converted
  std::size_t outstanding = 0;      // guarded by conversion_mu: conversion tasks queued or running
};

namespace {

// A chunk handed to a conversion task: counted as outstanding while the
// task holds it, and marked converted (with the worker woken) when the last
// holder lets go, after the task ran or when it never will (a pool that
// could not take it, a task that threw).
struct ChunkDone {
  ChunkDone(std::shared_ptr<WalkFeed::Shared> s, std::shared_ptr<WalkFeed::Chunk> c)
      : shared(std::move(s)), chunk(std::move(c)) {
    std::lock_guard<std::mutex> lock(shared->conversion_mu);
    ++shared->outstanding;
  }
  ~ChunkDone() {
    {
      std::lock_guard<std::mutex> lock(shared->conversion_mu);
      chunk->converted = true;
      --shared->outstanding;
    }
    shared->changed.notify_all();
  }
  ChunkDone(const ChunkDone&) = delete;
  ChunkDone& operator=(const ChunkDone&) = delete;

  const std::shared_ptr<WalkFeed::Shared> shared;
  const std::shared_ptr<WalkFeed::Chunk> chunk;
};

// Converts the file at `path` ahead of the worker into `file`, what the
// sink writes for it and its version going to `text`. A file whose
// attributes would have to be read stays unconverted. `last` is the record
// of the chunk's last converted file, whose digest `last_digest` is, or
// null: files of one directory share their identity, and a comparison of
// the identities costs less than a digest.
void convert_ahead(const WalkFeed::Shared& shared, std::string_view path, layout::MetadataView& view,
                   const layout::MetadataView* last, const layout::IdentityDigest& last_digest,
                   std::string& text, AheadFile& file) {
  layout::FileView viewed = layout::view_file(shared.dataset, path, view, layout::AttributeFiles::CachedOnly);
  if (auto* skip = std::get_if<layout::FileSkip>(&viewed)) {
    file.state = AheadFile::State::Skipped;
    file.skip = std::make_unique<layout::FileSkip>(std::move(*skip));
    return;
  }
  if (!std::holds_alternative<layout::Viewed>(viewed)) return;
  const std::size_t begin = text.size();
  shared.sink.write_ahead(view, text);
  file.ahead_begin = static_cast<uint32_t>(begin);
  file.ahead_size = static_cast<uint32_t>(text.size() - begin);
  if (const std::optional<std::string_view> version = view.version()) {
    file.versioned = true;
    file.digest = last != nullptr && view.same_identity(*last) ? last_digest : view.identity_digest();
    file.version_begin = static_cast<uint32_t>(text.size());
    text.append(*version);
    file.version_size = static_cast<uint32_t>(version->size());
  }
  if (!record_path_is(view, path)) {
    file.path_as_walked = false;
    file.path_begin = static_cast<uint32_t>(text.size());
    text += view.path();
    file.path_size = static_cast<uint32_t>(text.size() - file.path_begin);
  }
  file.state = AheadFile::State::Converted;
}

// The conversion task of a chunk: every regular file of it, into two
// records that take turns, so that the last file's stays for comparison.
void convert_chunk(WalkFeed::Shared& shared, WalkFeed::Chunk& chunk) {
  layout::MetadataView views[2];
  const layout::MetadataView* last = nullptr;
  layout::IdentityDigest last_digest;
  std::size_t turn = 0;
  const std::size_t hint = shared.text_hint.load(std::memory_order_relaxed);
  chunk.text.reserve(hint + hint / 8);
  for (WalkItem& item : chunk.items) {
    const auto* entry = std::get_if<walk::WalkEntry>(&item.result);
    if (entry == nullptr || !entry->is_file) continue;
    const std::size_t begin = chunk.text.size();
    layout::MetadataView& view = views[turn];
    try {
      convert_ahead(shared, entry->path, view, last, last_digest, chunk.text, item.file);
    } catch (...) {
      // The worker converts the file, and meets the failure.
      chunk.text.resize(begin);
      item.file = AheadFile{};
    }
    if (item.file.state == AheadFile::State::Converted && item.file.versioned) {
      last = &view;
      last_digest = item.file.digest;
      turn = 1 - turn;
    }
  }
  shared.text_hint.store(chunk.text.size(), std::memory_order_relaxed);
}

// Adds the walk's next results to `items` until they number `size`; false
// when the walk has ended (or a stop ended it) before.
bool gather(walk::ParallelWalker& walker, std::vector<WalkItem>& items, std::size_t size,
            const std::stop_token& stop) {
  while (items.size() < size) {
    if (stop.stop_requested()) return false;
    auto result = walker.next();
    if (!result) return false;
    items.push_back(WalkItem{std::move(*result), {}});
  }
  return true;
}

// The walking thread: gathers the walk's results into chunks and hands each
// to a converter (when there are any) and then to the worker.
void walk_into_chunks(walk::ParallelWalker walker, const std::shared_ptr<WalkFeed::Shared>& shared,
                      walk::TaskPool* converters, const std::stop_token& stop) {
  using Chunk = WalkFeed::Chunk;
  const ChunkShape shape = converters != nullptr ? kConvertedAhead : kSerial;
  auto& channel = shared->channel;
  // False when the worker has gone.
  auto dispatch = [&](std::shared_ptr<Chunk> chunk) {
    if (converters == nullptr) {
      chunk->converted = true;  // the worker converts every file
      return channel.send(std::move(chunk));
    }
    // The count goes up only with a task that will bring it down: the
    // feed's destructor waits for it to reach zero.
    auto done = std::make_shared<ChunkDone>(shared, chunk);
    converters->submit([done] { convert_chunk(*done->shared, *done->chunk); });
    return channel.send(std::move(chunk));
  };
  std::shared_ptr<Chunk> chunk;
  std::optional<walk::WalkError> crash;
  try {
    chunk = std::make_shared<Chunk>();
    chunk->items.reserve(shape.size);
    while (gather(walker, chunk->items, shape.size, stop)) {
      // The worker closed the channel on purpose; it reports why.
      if (!dispatch(std::move(chunk))) return;
      chunk = std::make_shared<Chunk>();
      chunk->items.reserve(shape.size);
    }
    if (!chunk->items.empty() && !dispatch(std::move(chunk))) return;
  } catch (const std::exception& e) {
    crash = crash_error(e);
  } catch (...) {
    crash = walk::WalkError::other("unknown exception");
  }
  // A walk that broke off must never look complete to the worker (it
  // would prune what it did not see): its end is a walk error, in a run of
  // its own that needs no conversion.
  if (crash) {
    auto failed = std::make_shared<Chunk>();
    failed->items.push_back(WalkItem{std::move(*crash), {}});
    failed->converted = true;
    if (!channel.send(std::move(failed))) return;
  }
  channel.close_send();
}

}  // namespace

bool record_path_is(const layout::MetadataView& view, std::string_view walked) {
  const std::string_view root = view.root();
  const std::string_view relative = view.relative_path();
  if (!relative.empty() && relative.front() == '/') return relative == walked;
  const bool slash = !root.empty() && root.back() != '/';
  return walked.size() == root.size() + (slash ? 1 : 0) + relative.size() && walked.starts_with(root) &&
         (!slash || walked[root.size()] == '/') && walked.ends_with(relative);
}

WalkFeed::WalkFeed(DatasetRun& run, const RecordSink& sink, std::string_view span_name,
                   std::vector<log::Field> fields)
    : converters_(run.threads.converters()),
      feeds_(run.threads.feeds),
      span_name_(span_name),
      fields_(std::move(fields)),
      stop_(run.control.stop) {
  const ChunkShape shape = converters_ != nullptr ? kConvertedAhead : kSerial;
  shared_ = std::make_shared<Shared>(run.dataset, sink, shape.ahead);
  walker_.emplace(run.threads.walk, run.walked,
                  run.record != nullptr ? run.record->walk_limits() : walk::ParallelWalkLimits{},
                  run.record != nullptr ? run.record->known() : nullptr, false);
}

void WalkFeed::walk_here() {
  auto chunk = std::make_shared<Chunk>();
  chunk->converted = true;
  chunk->local = true;
  // Converted ahead, all at once; in a serial run, in runs as small as
  // the walking thread's, so that the walk reads no further ahead of the
  // worker than that thread would.
  const std::size_t size = converters_ != nullptr ? kSmallWalk : kSerial.size;
  const std::size_t end = std::min(size, kSmallWalk - walked_here_);
  bool more = true;
  bool broad = false;
  try {
    while (chunk->items.size() < end && !(broad = walker_->unread_dirs() > kSmallBreadth)) {
      if (stop_.stop_requested()) {
        more = false;
        break;
      }
      auto result = walker_->next();
      if (!result) {
        more = false;
        break;
      }
      chunk->items.push_back(WalkItem{std::move(*result), {}});
    }
  } catch (const std::exception& e) {
    more = false;
    chunk->items.push_back(WalkItem{crash_error(e), {}});
  } catch (...) {
    more = false;
    chunk->items.push_back(WalkItem{walk::WalkError::other("unknown exception"), {}});
  }
  walked_here_ += chunk->items.size();
  if (!more) {
    walker_.reset();  // the walk has ended
  } else if (broad || walked_here_ == kSmallWalk) {
    // A large tree: the pool reads ahead from where the walk is, and the
    // rest comes from a walking thread, converted ahead.
    walker_->read_ahead();
    thread_ = feeds_.start([shared = shared_, converters = converters_, walker = std::move(*walker_),
                            span_name = std::move(span_name_), fields = std::move(fields_),
                            stop = stop_]() mutable {
      log::Span span(log::Level::Info, std::move(span_name), std::move(fields));
      walk_into_chunks(std::move(walker), shared, converters, stop);
    });
    walker_.reset();
  }
  // Converted as the conversion threads would, with the sink writing ahead.
  if (converters_ != nullptr) convert_chunk(*shared_, *chunk);
  chunk_ = std::move(chunk);
  next_ = 0;
}

WalkFeed::~WalkFeed() {
  shared_->channel.close_recv();
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(shared_->conversion_mu);
  shared_->changed.wait(lock, [&] { return shared_->outstanding == 0; });
}

WalkItem* WalkFeed::recv() {
  while (!chunk_ || next_ == chunk_->items.size()) {
    if (walker_) {
      walk_here();
      continue;
    }
    // The walk ended on the worker's thread.
    if (!thread_.joinable()) return nullptr;
    // A chunk holds hundreds of texts made on other threads: they are
    // freed on a conversion thread, not on the worker's.
    if (chunk_ && !chunk_->local && converters_ != nullptr) {
      converters_->submit([done = std::move(chunk_)] {});
    }
    chunk_.reset();
    std::optional<std::shared_ptr<Chunk>> chunk = shared_->channel.recv();
    if (!chunk) return nullptr;
    chunk_ = std::move(*chunk);
    next_ = 0;
    std::unique_lock<std::mutex> lock(shared_->conversion_mu);
    shared_->changed.wait(lock, [&] { return chunk_->converted; });
  }
  return &chunk_->items[next_++];
}

void WalkFeed::close() { shared_->channel.close_recv(); }

std::string_view WalkFeed::ahead_of(const WalkItem& item) const {
  return std::string_view(chunk_->text).substr(item.file.ahead_begin, item.file.ahead_size);
}

std::string_view WalkFeed::record_path_of(const WalkItem& item) const {
  if (item.file.path_as_walked) return std::get<walk::WalkEntry>(item.result).path;
  return std::string_view(chunk_->text).substr(item.file.path_begin, item.file.path_size);
}

std::string_view WalkFeed::version_of(const WalkItem& item) const {
  return std::string_view(chunk_->text).substr(item.file.version_begin, item.file.version_size);
}

std::unique_ptr<WalkFeed> walkdir_channel(DatasetRun& run, const RecordSink& sink,
                                          std::string_view span_name, std::vector<log::Field> fields) {
  return std::make_unique<WalkFeed>(run, sink, span_name, std::move(fields));
}

}  // namespace tesmo::engine
