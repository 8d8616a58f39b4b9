#pragma once
// The walk feed: a dataset's walk on a thread of its own, its results
// gathered into chunks and converted ahead of the worker on the run's
// conversion threads, handed to the worker in walk order. The first chunk is
// walked and converted on the worker's thread: a small dataset is walked
// there whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/engine/thread_cache.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/file_outcome.h"
#include "tesmo/walk/parallel_walker.h"
#include "tesmo/walk/walk_result.h"

namespace tesmo::engine {

/// What the conversion ahead of the worker made of a regular file. Its texts
/// (what the sink wrote ahead, the version) lie in its chunk: WalkFeed reads
/// them.
struct AheadFile {
  enum class State : uint8_t {
    Unconverted,  // left to the worker: its attributes were not cached, or the conversion threw
    Converted,    // its record's digest, version and what the sink wrote ahead
    Skipped,      // `skip` says why
  };
  State state = State::Unconverted;
  bool versioned = false;
  layout::IdentityDigest digest;  // of a versioned record
  uint32_t ahead_begin = 0;       // what the sink wrote, in the chunk's text
  uint32_t ahead_size = 0;
  uint32_t version_begin = 0;     // the version, in the chunk's text
  uint32_t version_size = 0;
  // The record's path, in the chunk's text, where it is not the path as
  // walked (a root written with a trailing "/").
  bool path_as_walked = true;
  uint32_t path_begin = 0;
  uint32_t path_size = 0;
  std::unique_ptr<layout::FileSkip> skip;
};

/// Whether the path of the record `view` is `walked`, the path it was made
/// of, as it is unless the dataset's root is written unlike the walk's start.
bool record_path_is(const layout::MetadataView& view, std::string_view walked);

/// One walk result as the worker receives it.
struct WalkItem {
  walk::WalkResult result;
  AheadFile file;  // for a regular file
};

/// The worker's end of the feed (walkdir_channel() starts one). Dropping it
/// closes the channel (a walking thread blocked on a full channel wakes up
/// and stops), joins the walking thread and waits for the conversion tasks
/// of its chunks, so that nothing of the walk outlives it. Used by the
/// worker's thread.
class WalkFeed {
 public:
  WalkFeed(DatasetRun& run, const RecordSink& sink, std::string_view span_name,
           std::vector<log::Field> fields);
  ~WalkFeed();
  WalkFeed(const WalkFeed&) = delete;
  WalkFeed& operator=(const WalkFeed&) = delete;

  /// The next result, valid until the next call; null at the end.
  WalkItem* recv();
  /// Ends the feed early: a recv() waiting for the walk returns at once, and
  /// the walking thread stops at its next send.
  void close();

  /// What the sink wrote ahead for the file `item` (the last one recv()
  /// returned), its version and its record's path.
  std::string_view ahead_of(const WalkItem& item) const;
  std::string_view version_of(const WalkItem& item) const;
  std::string_view record_path_of(const WalkItem& item) const;

  struct Chunk;
  struct Shared;

 private:
  // The walk's next results, read on the worker's thread; the walking
  // thread started once the walk turns out larger or broader than a small
  // one.
  void walk_here();

  std::shared_ptr<Shared> shared_;
  walk::TaskPool* const converters_;  // null: the worker converts every file
  ThreadCache& feeds_;
  std::string span_name_;  // of the walking thread
  std::vector<log::Field> fields_;
  const std::stop_token stop_;
  std::optional<walk::ParallelWalker> walker_;  // while the walk is on the worker's thread
  std::size_t walked_here_ = 0;                // results walked there
  ThreadCache::Task thread_;  // the walking thread's task, on RunThreads::feeds, if started
  std::shared_ptr<Chunk> chunk_;
  std::size_t next_ = 0;
};

/// Makes the walk of `run` (from `run.walked`, leaving the directories that
/// its record shows unchanged unread). recv() walks its first results (up
/// to 256, while at most 8 directories wait to be read) on the caller's
/// thread and, in a run with conversion threads,
/// converts them there as they would; a walk with more results goes on, with
/// the pool reading ahead, on a thread of its own that gathers the results
/// into chunks, has each converted on the run's conversion threads when
/// there are any, with `sink` writing ahead (files whose
/// attributes are not cached are left to the worker, which meets them in
/// walk order), and feeds them to the worker in walk order. The walking
/// thread logs inside the span `span_name` with `fields`; a stop request
/// ends the walk before its next directory entry. `sink` must outlive the
/// feed.
std::unique_ptr<WalkFeed> walkdir_channel(DatasetRun& run, const RecordSink& sink,
                                          std::string_view span_name, std::vector<log::Field> fields);

}  // namespace tesmo::engine
