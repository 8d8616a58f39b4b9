#pragma once
// The update requests of one dataset's worker: started in the worker's
// order, up to a given number in flight at once, with the documents counted
// as sent only once their batch is accepted, and the commits that a dataset
// owes when its updates do not commit themselves.

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/ingest/ingest.h"
#include "tesmo/solr.h"

namespace tesmo::ingest {

/// Owned by one worker; not safe for concurrent use. Destroying it awaits
/// the requests still in flight.
class BatchPipeline {
 public:
  /// Accepted documents that count are also added to `progress` when set.
  BatchPipeline(const solr::Solr& solr, unsigned in_flight, CommitMode commit,
                IngestProgress* progress = nullptr);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  /// Starts sending `body`, a JSON array of `documents` documents, to
  /// `collection`; accepted documents add to `sent()` when `counted`. Then
  /// waits until fewer than the limit are unanswered, for whichever answer
  /// comes first. Starts nothing and returns false once a failure is known.
  bool send(std::string_view collection, std::string body, uint32_t documents, bool counted);
  /// Whether an update has failed, as far as is known without waiting.
  bool failed();
  /// Awaits every request in flight.
  void await_all();
  /// With `CommitMode::End`, commits every collection that was sent an
  /// update, once each, whether or not the updates succeeded; nothing with
  /// `CommitMode::Each`. Call after await_all().
  void commit_touched();
  /// With `CommitMode::End`, the collections that were sent an update, which
  /// the caller now commits itself; empty with `CommitMode::Each`.
  std::vector<std::string> take_owed_commits();

  /// Documents of accepted batches that count.
  uint32_t sent() const { return sent_; }
  /// The failure of the earliest-started update that failed.
  const std::optional<IngestError>& update_error() const { return update_error_; }
  /// The failure of the first commit that failed (CommitFail).
  const std::optional<IngestError>& commit_error() const { return commit_error_; }

 private:
  struct Request {
    std::future<tl::expected<void, solr::SolrError>> answer;
    std::optional<tl::expected<void, solr::SolrError>> outcome;  // once answered
    uint32_t documents = 0;
    bool counted = false;
  };
  // Takes the answer of `request` if it has come (or waits for it).
  static void collect(Request& request, bool wait);
  // Accounts for the answered requests at the front, in starting order.
  void retire();
  // Waits until fewer than `in_flight_` requests are unanswered, then
  // accounts for what it can.
  void wait_for_room();

  const solr::Solr& solr_;
  const unsigned in_flight_;
  const CommitMode commit_;
  IngestProgress* const progress_;
  std::deque<Request> requests_;      // started and not yet accounted for, oldest first
  std::vector<std::string> touched_;  // collections sent an update, in first-sent order
  uint32_t sent_ = 0;
  std::optional<IngestError> update_error_;
  std::optional<IngestError> commit_error_;
};

}  // namespace tesmo::ingest
