#include "tesmo/index/prune.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "core_pages.h"
#include "log_target.h"
#include "removals.h"
#include "tesmo/index/queries.h"

namespace tesmo::index {

namespace {

constexpr SolrFailure kFailure = IndexError::prune;
// The paths a dry run shows of each core.
constexpr std::size_t kShown = 10;

// The dataset's documents under the walked directory, and with
// PruneRequest::within the documents below the directories read.
struct Queries {
  std::string whole;
  std::vector<std::string> narrow;
};

// One pass over `collection`: which of its documents the check says to
// prune, weighed by the guards (unless forced).
tl::expected<PruneDecision, IndexError> decide(const DatasetScope& scope, const std::string& collection,
                                               const Queries& queries, PruneCheck& check,
                                               const PruneRequest& request, PendingCommits& commits) {
  // What the run's batches sent without a commit is not found by a
  // search: the guards weigh what goes against the core with them.
  if (auto visible = commits.commit_now(scope.solr, collection); !visible) {
    return tl::unexpected(std::move(visible.error()));
  }
  PruneDecision decision;
  decision.collection = collection;
  // Per empty directory: the gone documents that lay in subdirectories below it.
  std::unordered_map<std::string, uint64_t> below_empty;
  std::map<std::string, uint64_t> below_unmounted;
  const bool with_identities = collection == request.identities_of;
  const std::vector<std::string> file_only = {"file"};
  const std::vector<std::string>& fields = with_identities ? identity_fields() : file_only;
  std::unordered_set<std::string> identified;
  // Only the directories read are searched, unless their queries would
  // cost more than the pages of the whole; either way the guards weigh
  // what would go against everything under the walked directory.
  bool whole = queries.narrow.empty();
  if (!whole) {
    auto count = scope.solr.read_page(collection, queries.whole, {"file"}, solr::kFirstCursor, 0);
    if (!count) return tl::unexpected(kFailure(std::move(count.error())));
    decision.total = count->num_found;
    whole = !narrow_pays(queries.narrow.size(), decision.total);
    if (whole) decision.total = 0;
  }
  const std::vector<std::string> whole_query = {queries.whole};
  auto counted = for_each_in(scope.solr, collection, whole ? whole_query : queries.narrow, fields, kFailure,
                             [&](const std::vector<std::string>& row) -> tl::expected<void, IndexError> {
    if (whole) ++decision.total;
    auto verdict = check.verdict(row[0]);
    if (!verdict) return tl::unexpected(std::move(verdict.error()));
    if (!verdict->gone) return {};
    decision.files.push_back(row[0]);
    if (with_identities && !row[kVersionField].empty()) {
      std::optional<std::string> key = identity_key_of(scope.dataset, row);
      layout::LatestVersions::OwnedFields owned;
      for (std::size_t i = 0; i < owned.size(); ++i) owned[i] = row[i + 1];
      const bool complete = std::none_of(owned.begin(), owned.end(), [](const std::string& f) { return f.empty(); });
      if (key && complete && identified.insert(*key).second) {
        decision.identities.emplace_back(std::move(*key), std::move(owned));
      }
    }
    if (!verdict->empty_ancestor.empty()) ++below_empty[verdict->empty_ancestor];
    if (!verdict->unmounted.empty()) ++below_unmounted[verdict->unmounted];
    return {};
  });
  if (!counted) return tl::unexpected(std::move(counted.error()));
  if (request.put_back && !decision.files.empty()) {
    auto back = request.put_back(decision);
    if (!back) return tl::unexpected(std::move(back.error()));
    decision.put_back = *back;
  }
  if (request.force) return decision;
  // The core's documents there once the run has put back what it puts
  // back: a walk that sends an older version itself counts it the same way.
  const uint64_t weighed = decision.total + decision.put_back;
  if (decision.files.size() * 2 > weighed) {
    const std::string counting =
        decision.put_back == 0
            ? std::string()
            : fmt::format(" (counting the {} documents of older versions that this run puts back)",
                          decision.put_back);
    return tl::unexpected(IndexError::prune(fmt::format(
        "pruning would remove {} of the {} documents of collection {} under {}{}, more than half "
        "(refused by the cap; --prune-force prunes anyway)",
        decision.files.size(), weighed, collection, scope.walked, counting)));
  }
  // The largest such subtree first, then by name, so that the refusal
  // names the same directory every time.
  const std::pair<const std::string, uint64_t>* worst = nullptr;
  for (const auto& entry : below_empty) {
    if (worst == nullptr || entry.second > worst->second ||
        (entry.second == worst->second && entry.first < worst->first)) {
      worst = &entry;
    }
  }
  // A mount point of the last run that is now empty on its parent's
  // device is an unmounted file system, whatever the share of what lay
  // below it.
  if (!below_unmounted.empty()) {
    const auto& [dir, count] = *below_unmounted.begin();
    return tl::unexpected(IndexError::prune(fmt::format(
        "cannot tell whether {} documents of collection {} are gone: {} exists and is empty, "
        "while they lay in subdirectories below it ({} of the {} documents under {}); it may "
        "be an unmounted file system (refused by the empty-directory guard; --prune-force "
        "prunes anyway)",
        count, collection, dir, count, decision.total, scope.walked)));
  }
  if (worst != nullptr && worst->second * 10 >= weighed) {
    return tl::unexpected(IndexError::prune(fmt::format(
        "cannot tell whether {} documents of collection {} are gone: {} exists and is empty, "
        "while they lay in subdirectories below it ({} of the {} documents under {}); it may "
        "be an unmounted file system (refused by the empty-directory guard; --prune-force "
        "prunes anyway)",
        worst->second, collection, worst->first, worst->second, weighed, scope.walked)));
  }
  return decision;
}

// Logs what pruning would remove from one core, removing nothing.
void log_dry_run(const PruneDecision& decision, std::string_view walked) {
  std::string shown;
  for (std::size_t i = 0; i < decision.files.size() && i < kShown; ++i) {
    shown += "\n  " + log::record_text(decision.files[i]);
  }
  if (decision.files.size() > kShown) {
    shown += fmt::format("\n  and {} more", decision.files.size() - kShown);
  }
  const std::string back =
      decision.put_back == 0
          ? std::string()
          : fmt::format(", and {} documents of older versions sent in their place", decision.put_back);
  TESMO_LOG(log::Level::Warn, kLogTarget,
            "prune dry run: {} of the {} documents of collection {} under {} would be pruned{}{}",
            decision.files.size(), decision.total, decision.collection, walked, back,
            log::Verbatim{shown});
}

// Removes exactly the documents `decision` lists, adding to `removed` what
// Solr accepted.
tl::expected<void, IndexError> remove_decided(const solr::Solr& solr, const PruneDecision& decision,
                                              PendingCommits& commits, uint64_t& removed) {
  if (decision.files.empty()) return {};
  Removals removals(solr, decision.collection, kFailure, commits, &removed);
  for (const std::string& file : decision.files) {
    if (auto added = removals.add(file); !added) return added;
  }
  if (auto flushed = removals.flush(); !flushed) return flushed;
  TESMO_LOG(log::Level::Info, kLogTarget, "pruned {} documents from collection {}", removals.removed(),
            decision.collection);
  return {};
}

}  // namespace

tl::expected<std::vector<PruneDecision>, IndexError> prune(const DatasetScope& scope, PruneCheck& check,
                                                           const PruneRequest& request,
                                                           PendingCommits& commits, MirrorCounts& counts) {
  const Queries queries{dataset_query(scope.dataset.name, scope.walked),
                        request.within.empty() ? std::vector<std::string>{}
                                               : dataset_queries(scope.dataset.name, request.within)};
  // One pass over every core decides what goes, before anything is removed:
  // a file that cannot be checked, or a guard that refuses, leaves both
  // cores as they are, and what is removed is exactly what was decided.
  std::vector<PruneDecision> decisions;
  for (const std::string& collection : request.cores) {
    auto decided = decide(scope, collection, queries, check, request, commits);
    if (!decided) return tl::unexpected(std::move(decided.error()));
    decisions.push_back(std::move(*decided));
  }
  // A files core named like the latest core is counted as the files core.
  const auto is_files = [&scope](const PruneDecision& decision) {
    return decision.collection == scope.cores.files;
  };
  for (const PruneDecision& decision : decisions) {
    if (request.dry_run) {
      log_dry_run(decision, scope.walked);
      MirrorCounts::DryRun& would = counts.dry_run ? *counts.dry_run : counts.dry_run.emplace();
      (is_files(decision) ? would.pruned_files : would.pruned_latest) += decision.files.size();
      would.restored += decision.put_back;
    } else if (auto removed = remove_decided(scope.solr, decision, commits,
                                             is_files(decision) ? counts.pruned_files : counts.pruned_latest);
               !removed) {
      return tl::unexpected(std::move(removed.error()));
    }
  }
  return decisions;
}

}  // namespace tesmo::index
