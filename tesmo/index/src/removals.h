#pragma once
// The removal requests of one core.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core_pages.h"
#include "solr/solr.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/pending_commits.h"

namespace tesmo::index {

// Ids per removal request, and documents per request that puts documents back.
inline constexpr std::size_t kRemovalBatch = 1000;

// Removal requests of one core, sent in batches of kRemovalBatch ids without
// a commit; the core is marked in `commits` before each. The ids of every
// request Solr accepted are counted in removed() and, when given, added to
// `tally` as they go, so that after a failure it holds what went before.
class Removals {
 public:
  Removals(const solr::Solr& solr, std::string_view core, SolrFailure failure,
           PendingCommits& commits, uint64_t* tally = nullptr)
      : solr_(solr), core_(core), failure_(failure), commits_(commits), tally_(tally) {}

  tl::expected<void, IndexError> add(std::string id) {
    ids_.push_back(std::move(id));
    if (ids_.size() >= kRemovalBatch) return flush();
    return {};
  }

  tl::expected<void, IndexError> flush() {
    if (ids_.empty()) return {};
    commits_.mark(core_);
    auto sent = solr_.delete_ids(core_, ids_);
    if (!sent) return tl::unexpected(failure_(std::move(sent.error())));
    removed_ += ids_.size();
    if (tally_ != nullptr) *tally_ += ids_.size();
    ids_.clear();
    return {};
  }

  uint64_t removed() const { return removed_; }

 private:
  const solr::Solr& solr_;
  std::string core_;
  SolrFailure failure_;
  PendingCommits& commits_;
  uint64_t* const tally_;
  std::vector<std::string> ids_;
  uint64_t removed_ = 0;
};

}  // namespace tesmo::index
