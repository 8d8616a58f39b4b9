#pragma once
// The walk feed: a dataset's walk on a thread of its own, its results
// gathered into chunks and converted ahead of the worker on the run's
// conversion threads, handed to the worker in walk order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "tesmo/engine/dataset_run.h"
#include "tesmo/engine/record_sink.h"
#include "tesmo/engine/thread_cache.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/file_outcome.h"
#include "tesmo/walk/walk_result.h"

namespace tesmo::engine {

/// A regular file as converted: its record (or why it is skipped), the
/// identity key of a versioned record, and its document when the sink makes
/// one ahead. `record` is empty when the file was not converted ahead; the
/// worker then converts it itself.
struct Converted {
  std::optional<layout::FileRecord> record;
  std::string identity_key;
  std::string document;
};

/// Converts the file at `path`. With AttributeFiles::CachedOnly a file whose
/// attributes would have to be read is left unconverted. `documents` (when
/// given) makes the document.
Converted convert(const layout::Dataset& dataset, std::string_view path, layout::AttributeFiles files,
                  const RecordSink* documents);

/// One walk result as the worker receives it.
struct WalkItem {
  walk::WalkResult result;
  Converted converted;  // for a regular file, when converted ahead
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

  struct Chunk;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  walk::TaskPool* const converters_;  // null: the worker converts every file
  ThreadCache::Task thread_;  // the walking thread's task, on RunThreads::feeds
  std::shared_ptr<Chunk> chunk_;
  std::size_t next_ = 0;
};

/// Starts the walk of `run` (from `run.walked`, leaving the directories that
/// its record shows unchanged unread) on a thread of its own that gathers
/// the results into chunks, has each converted on the run's conversion
/// threads when there are any, with `sink` making documents (files whose
/// attributes are not cached are left to the worker, which meets them in
/// walk order), and feeds them to the worker in walk order. The walking
/// thread logs inside the span `span_name` with `fields`; a stop request
/// ends the walk before its next directory entry. `sink` must outlive the
/// feed.
std::unique_ptr<WalkFeed> walkdir_channel(DatasetRun& run, const RecordSink& sink,
                                          std::string_view span_name, std::vector<log::Field> fields);

}  // namespace tesmo::engine
