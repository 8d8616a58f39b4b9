#include "restore_latest.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/json_writer.h"
#include "base/log.h"
#include "core_pages.h"
#include "log_target.h"
#include "removals.h"
#include "tesmo/index/queries.h"
#include "tesmo/layout/file_outcome.h"
#include "tesmo/layout/natural_order.h"

namespace tesmo::index {

// Finds, for each of `withdrawn` (identities whose documents in latest
// pruning removes), the documents of its newest version in the files core
// whose files are still on disk and whose paths the layout takes.
tl::expected<Restoration, IndexError> plan_restoration(
    const solr::Solr& solr, const layout::Dataset& dataset, const std::string& files_collection,
    const std::vector<std::pair<std::string, layout::LatestVersions::OwnedFields>>& withdrawn) {
  constexpr SolrFailure kFailure = IndexError::remove_superseded;
  Restoration plan;
  if (withdrawn.empty()) return plan;
  std::unordered_set<std::string> wanted;
  std::vector<layout::LatestVersions::OwnedFields> fields;
  for (const auto& [key, owned] : withdrawn) {
    wanted.insert(key);
    fields.push_back(owned);
  }
  // Per identity, its files by version, in natural order.
  std::unordered_map<std::string, std::map<std::string, std::vector<std::string>, layout::NaturalLess>> versions;
  std::vector<std::string> queries =
      identity_queries(dataset_query(dataset.name, dataset.root()), fields);
  auto usable = searchable(solr, files_collection, queries.front());
  if (!usable) return tl::unexpected(kFailure(std::move(usable.error())));
  if (!*usable) queries = {dataset_query(dataset.name, dataset.root())};
  auto read = for_each_in(solr, files_collection, queries, identity_fields(), kFailure,
                          [&](const std::vector<std::string>& row) -> tl::expected<void, IndexError> {
    const std::string& version = row[kVersionField];
    if (version.empty()) return {};
    std::optional<std::string> key = identity_key_of(dataset, row);
    if (!key || !wanted.contains(*key)) return {};
    versions[*key][version].push_back(row[kFileField]);
    return {};
  });
  if (!read) return tl::unexpected(std::move(read.error()));

  for (const auto& [key, by_version] : versions) {
    // Newest first, the first version with a file that is still there and
    // that the layout takes.
    for (auto version = by_version.rbegin(); version != by_version.rend(); ++version) {
      const std::size_t before = plan.files.size();
      for (const std::string& file : version->second) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !dataset.metadata_from_path(file)) continue;
        plan.files.push_back(file);
      }
      if (plan.files.size() != before) break;
    }
  }
  return plan;
}

// Sends the documents of `plan` to latest (a file that went or changed since
// the plan was made is left out), adding to `restored` those of every batch
// Solr accepted, and marks latest in `commits` when it sends any.
tl::expected<void, IndexError> restore_latest(const solr::Solr& solr, const layout::Dataset& dataset,
                                               const std::string& latest_collection,
                                               const Restoration& plan, PendingCommits& commits,
                                               uint64_t& restored) {
  constexpr SolrFailure kFailure = IndexError::remove_superseded;
  json::ArrayWriter batch;
  const uint64_t before = restored;
  auto flush = [&]() -> tl::expected<void, IndexError> {
    if (batch.empty()) return {};
    commits.mark(latest_collection);
    const std::size_t n = batch.size();
    auto sent = solr.update_json_async(latest_collection, batch.take(), false).get();
    if (!sent) return tl::unexpected(kFailure(std::move(sent.error())));
    restored += n;
    return {};
  };
  for (const std::string& file : plan.files) {
    auto metadata = dataset.metadata_from_path(file);
    if (!metadata) continue;
    batch.push_back(layout::solr_document(*metadata, dataset.name));
    if (batch.size() >= kRemovalBatch) {
      if (auto done = flush(); !done) return done;
    }
  }
  if (auto done = flush(); !done) return done;
  if (restored > before) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "sent {} documents of older versions to collection {}, whose newest versions were pruned",
              restored - before, latest_collection);
  }
  return {};
}

}  // namespace tesmo::index
