#include "tesmo/engine/walk_feed.h"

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

}  // namespace

struct WalkFeed::Chunk {
  std::vector<WalkItem> items;
  bool converted = false;  // guarded by Shared::conversion_mu
};

// Shared by the walking thread, the conversion tasks of its chunks and the
// worker.
struct WalkFeed::Shared {
  Shared(layout::Dataset d, const RecordSink& s, std::size_t ahead)
      : dataset(std::move(d)), sink(s), channel(ahead) {}
  const layout::Dataset dataset;
  const RecordSink& sink;  // makes the documents; outlives every conversion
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
    converters->submit([done] {
      for (WalkItem& item : done->chunk->items) {
        const auto* entry = std::get_if<walk::WalkEntry>(&item.result);
        if (entry == nullptr || !entry->is_file) continue;
        try {
          item.converted = convert(done->shared->dataset, entry->path, layout::AttributeFiles::CachedOnly,
                                   &done->shared->sink);
        } catch (...) {
          item.converted = Converted{};  // the worker converts it, and meets the failure
        }
      }
    });
    return channel.send(std::move(chunk));
  };
  std::shared_ptr<Chunk> chunk;
  std::optional<walk::WalkError> crash;
  try {
    chunk = std::make_shared<Chunk>();
    chunk->items.reserve(shape.size);
    while (!stop.stop_requested()) {
      auto result = walker.next();
      if (!result) break;
      chunk->items.push_back(WalkItem{std::move(*result), {}});
      if (chunk->items.size() < shape.size) continue;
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

Converted convert(const layout::Dataset& dataset, std::string_view path, layout::AttributeFiles files,
                  const RecordSink* documents) {
  Converted c;
  c.record.emplace(layout::file_record(dataset, path, files));
  if (std::holds_alternative<layout::NotCached>(*c.record)) c.record.reset();
  const layout::Metadata* converted = c.record ? std::get_if<layout::Metadata>(&*c.record) : nullptr;
  if (converted == nullptr) return c;
  const layout::Metadata& record = *converted;
  if (record.version) c.identity_key = record.to_identity_key();
  if (documents != nullptr) c.document = documents->document(record);
  return c;
}

WalkFeed::WalkFeed(DatasetRun& run, const RecordSink& sink, std::string_view span_name,
                   std::vector<log::Field> fields)
    : converters_(run.threads.converters()) {
  const ChunkShape shape = converters_ != nullptr ? kConvertedAhead : kSerial;
  shared_ = std::make_shared<Shared>(run.dataset, sink, shape.ahead);
  walk::ParallelWalker walker(run.threads.walk, run.walked,
                              run.record != nullptr ? run.record->walk_limits() : walk::ParallelWalkLimits{},
                              run.record != nullptr ? run.record->known() : nullptr);
  thread_ = run.threads.feeds.start([shared = shared_, converters = converters_, walker = std::move(walker),
                                     span_name = std::string(span_name), fields = std::move(fields),
                                     stop = run.control.stop]() mutable {
    log::Span span(log::Level::Info, std::move(span_name), std::move(fields));
    walk_into_chunks(std::move(walker), shared, converters, stop);
  });
}

WalkFeed::~WalkFeed() {
  shared_->channel.close_recv();
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(shared_->conversion_mu);
  shared_->changed.wait(lock, [&] { return shared_->outstanding == 0; });
}

WalkItem* WalkFeed::recv() {
  while (!chunk_ || next_ == chunk_->items.size()) {
    // A chunk holds hundreds of texts made on other threads: they are
    // freed on a conversion thread, not on the worker's.
    if (chunk_ && converters_ != nullptr) converters_->submit([done = std::move(chunk_)] {});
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

std::unique_ptr<WalkFeed> walkdir_channel(DatasetRun& run, const RecordSink& sink,
                                          std::string_view span_name, std::vector<log::Field> fields) {
  return std::make_unique<WalkFeed>(run, sink, span_name, std::move(fields));
}

}  // namespace tesmo::engine
