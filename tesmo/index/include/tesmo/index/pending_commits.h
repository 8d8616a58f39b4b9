#pragma once
// The commits a dataset owes the cores it changed without one.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "solr/solr.h"
#include "tesmo/index/index_error.h"

namespace tesmo::index {

/// The cores a dataset's worker changed with requests that carry no commit
/// (batches with CommitMode::End, removals, documents put back); each gets
/// one commit at the end of the dataset, and searches do not see those
/// changes before then. This is the one place where owed commits are sent.
/// Owned by one worker; not safe for concurrent use.
class PendingCommits {
 public:
  void mark(std::string_view core);
  bool pending(std::string_view core) const;
  /// Commits `core` now when it is marked, so that a search sees its
  /// changes, and unmarks it.
  tl::expected<void, IndexError> commit_now(const solr::Solr& solr, std::string_view core);
  /// One {"commit":{}} per marked core, all sent at once in the order they
  /// were first marked and each awaited (a commit's answer comes when its
  /// searcher is open, so the cores' waits overlap); unmarks them. Every
  /// commit is sent whatever the others do. The error is the first commit
  /// that failed (CommitFail), or when none did, the first that a stop cut
  /// short (interrupted()), which is logged: what it would have made
  /// visible waits for the core's next commit.
  tl::expected<void, IndexError> commit_all(const solr::Solr& solr);

 private:
  std::vector<std::string> cores_;
};

}  // namespace tesmo::index
