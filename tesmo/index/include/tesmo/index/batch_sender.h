#pragma once
// The update requests of one dataset's worker: started in the worker's
// order, up to a given number in flight at once, with the documents counted
// as sent only once their batch is accepted, and the commits that the
// dataset owes each core when its updates do not commit themselves.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "solr/solr.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/pending_commits.h"

namespace tesmo::index {

/// When the documents sent become visible to searches.
enum class CommitMode {
  Each,  // every update request commits ("commit" = "true")
  End,   // updates do not commit; each core a dataset updated is committed once at its end
};

/// Owned by one worker; not safe for concurrent use. The worker sleeps only
/// on the answers: a request's completion wakes it, nothing polls. The
/// answers arrive on the HTTP engine's thread into a state shared with
/// their callbacks, so destroying the sender never waits: a request still
/// in flight then completes into that state alone.
class BatchSender {
 public:
  /// Accepted documents that count are also added to `progress_sent` when
  /// set (a counter that others read while the run goes on).
  BatchSender(const solr::Solr& solr, unsigned in_flight, CommitMode commit,
              std::atomic<uint64_t>* progress_sent = nullptr);
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;

  /// Starts sending `body`, a JSON array of `documents` documents, to
  /// `collection`; accepted documents add to `sent()` when `counted`. Then
  /// waits until fewer than the limit are unanswered, for whichever answer
  /// comes first. Starts nothing and returns false once a failure is known.
  bool send(std::string_view collection, std::string body, uint32_t documents, bool counted);
  /// Whether an update has failed, as far as is known without waiting. An
  /// update that a stop cut short has not failed: it is interrupted().
  bool failed();
  /// Awaits every request in flight.
  void await_all();
  /// The cores owed a commit: with `CommitMode::End`, every core that was
  /// sent an update; the end of the dataset commits them (and the removals
  /// mark the cores they change here too). Empty with `CommitMode::Each`.
  PendingCommits& owed() { return owed_; }
  /// Commits every owed core (PendingCommits::commit_all), whether or not
  /// its updates succeeded, keeping the failure (commit_error()); a commit
  /// that a stop cut short makes the sender interrupted() instead. Call
  /// after await_all().
  void commit_owed();
  /// Whether a stop cut an update or a commit short (the request's retries
  /// or its transfer ended with the stop): its documents do not count, and
  /// the dataset was interrupted, not failed.
  bool interrupted() const { return interrupted_; }

  /// Documents of accepted batches that count.
  uint32_t sent() const { return sent_; }
  /// The failure of the earliest-started update that failed.
  const std::optional<IndexError>& update_error() const { return update_error_; }
  /// The failure of the first commit that failed (CommitFail).
  const std::optional<IndexError>& commit_error() const { return commit_error_; }

 private:
  struct Request {
    std::optional<tl::expected<void, solr::SolrError>> outcome;  // once answered
    uint32_t documents = 0;
    bool counted = false;
  };
  // What the worker and the completions of its requests share.
  struct Answers {
    std::mutex requests_mutex;
    std::condition_variable arrived;  // a request was answered
    // Started and not yet accounted for, and their outcomes; guarded by requests_mutex.
    std::deque<std::shared_ptr<Request>> requests;
    std::size_t unanswered = 0;  // of `requests`; guarded by requests_mutex
  };
  // Accounts for the answered requests at the front, in starting order.
  // Called with the lock held.
  void retire_locked();
  // Waits until at most `limit` requests are unanswered, then accounts for
  // what it can.
  void wait_until_unanswered(std::size_t limit);

  const solr::Solr& solr_;
  const unsigned in_flight_;
  const CommitMode commit_;
  std::atomic<uint64_t>* const progress_sent_;
  const std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  PendingCommits owed_;
  uint32_t sent_ = 0;
  std::optional<IndexError> update_error_;
  std::optional<IndexError> commit_error_;
  bool interrupted_ = false;
};

}  // namespace tesmo::index
