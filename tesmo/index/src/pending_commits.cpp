/*
 * Tracks which cores await a commit and commits them singly or together. mark() records a core
 * once, however many batches went to it. Both commit methods drop a name before its outcome is
 * known, so a core whose commit failed is pending again only after another mark().
 */
#include "tesmo/index/pending_commits.h"

#include <algorithm>
#include <future>
#include <optional>
#include <utility>

#include "base/log.h"
#include "log_target.h"

namespace tesmo::index {

void PendingCommits::mark(std::string_view core) {
  if (std::find(cores_.begin(), cores_.end(), core) == cores_.end()) cores_.emplace_back(core);
}

bool PendingCommits::pending(std::string_view core) const {
  return std::find(cores_.begin(), cores_.end(), core) != cores_.end();
}

tl::expected<void, IndexError> PendingCommits::commit_now(const solr::Solr& solr,
                                                          std::string_view core) {
  const auto found = std::find(cores_.begin(), cores_.end(), core);
  // A core with nothing pending succeeds without a request.
  if (found == cores_.end()) return {};
  cores_.erase(found);
  auto done = solr.commit(core);
  if (!done) return tl::unexpected(IndexError::commit_fail(std::move(done.error())));
  return {};
}

tl::expected<void, IndexError> PendingCommits::commit_all(const solr::Solr& solr) {
  const std::vector<std::string> cores = std::exchange(cores_, {});
  std::vector<std::future<tl::expected<void, solr::SolrError>>> answers;
  // All commits are started before the first answer is awaited, so they can overlap.
  for (const std::string& core : cores) {
    TESMO_LOG(log::Level::Info, kLogTarget, "committing collection {}", core);
    answers.push_back(solr.commit_async(core));
  }
  std::optional<IndexError> failed;
  std::optional<IndexError> interrupted;
  // Each answer is collected even after a failure, in the order of cores, which is why cores[i]
  // names the right one.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto outcome = answers[i].get();
    if (outcome) continue;
    if (outcome.error().interrupted()) {
      TESMO_LOG(log::Level::Warn, kLogTarget, "the commit of collection {} was cut short by the stop: {}",
                cores[i], outcome.error().message());
      if (!interrupted) interrupted = IndexError::commit_fail(std::move(outcome.error()));
    } else if (!failed) {
      failed = IndexError::commit_fail(std::move(outcome.error()));
    }
  }
  // A real failure outranks an interruption: if the first core was interrupted and the second
  // failed, the second's error is returned.
  if (failed) return tl::unexpected(std::move(*failed));
  if (interrupted) return tl::unexpected(std::move(*interrupted));
  return {};
}

}  // namespace tesmo::index
