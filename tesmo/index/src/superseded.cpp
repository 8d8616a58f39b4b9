#include "tesmo/index/superseded.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/os_error.h"
#include "core_pages.h"
#include "log_target.h"
#include "removals.h"
#include "tesmo/index/queries.h"
#include "tesmo/layout/natural_order.h"

namespace tesmo::index {

namespace {

// A versioned row of identity_fields() whose identity the walk met: its
// version, its identity key and the newest version the walk knows for it.
struct WalkedVersion {
  const std::string& version;
  std::string key;
  std::string_view newest;  // valid until `versions` changes
};
std::optional<WalkedVersion> walked_version(const layout::Dataset& dataset,
                                            const std::vector<std::string>& row,
                                            const layout::LatestVersions& versions) {
  const std::string& version = row[kVersionField];
  if (version.empty()) return std::nullopt;
  std::optional<std::string> key = identity_key_of(dataset, row);
  if (!key) return std::nullopt;
  const std::optional<std::string_view> newest = versions.newest(*key);
  if (!newest) return std::nullopt;
  return WalkedVersion{version, std::move(*key), *newest};
}

}  // namespace

tl::expected<void, IndexError> remove_superseded(const DatasetScope& scope, WalkOutcome& walk,
                                                 const Pruned& pruned, PendingCommits& commits,
                                                 uint64_t& removed) {
  const solr::Solr& solr = scope.solr;
  const layout::Dataset& dataset = scope.dataset;
  const std::string& latest_collection = scope.cores.latest;
  layout::LatestVersions& versions = walk.latest_versions;
  const uint64_t walk_sent = walk.sent_to_latest;
  const bool walk_replaced = walk.replaced;
  const std::string q = dataset_query(dataset.name, dataset.root());
  const std::vector<std::string>& fields = identity_fields();
  constexpr SolrFailure kFailure = IndexError::remove_superseded;
  // The documents this walk sent without a commit are not found by a search:
  // the count below and the walk's own superseded documents need them.
  if (auto visible = commits.commit_now(solr, latest_collection); !visible) {
    return tl::unexpected(std::move(visible.error()));
  }
  // The usual case of a run over an unchanged tree, in one request: latest
  // holds as many documents of the dataset as the walk sent, so it holds the
  // walk's alone (their files are distinct, and all are there).
  const std::vector<layout::LatestVersions::OwnedFields>* identities = versions.identity_fields();
  uint64_t in_latest = 0;
  if (!walk_replaced || identities != nullptr) {
    auto count = solr.read_page(latest_collection, q, {"file"}, solr::kFirstCursor, 0);
    if (!count) return tl::unexpected(kFailure(std::move(count.error())));
    if (!walk_replaced && count->num_found == walk_sent) return {};
    // No document of the dataset in latest: none is superseded, and the
    // passes below would only search what the count already found empty.
    if (count->num_found == 0) return {};
    in_latest = count->num_found;
  }
  // The passes read only the documents of the walk's identifiers when
  // these are few beside the dataset's documents in latest (a run that
  // sent a few new versions into a large index). What those queries find
  // is few documents: the second pass takes them from the first instead of
  // asking again.
  std::vector<std::string> queries = {q};
  constexpr std::size_t kKeptRows = 100000;
  std::vector<std::vector<std::string>> kept_rows;
  bool rows_kept = false;
  if (identities != nullptr && !identities->empty()) {
    std::vector<std::string> narrow = identity_queries(q, *identities);
    if (narrow_pays(narrow.size(), in_latest)) {
      auto usable = searchable(solr, latest_collection, narrow.front());
      if (!usable) return tl::unexpected(kFailure(std::move(usable.error())));
      if (*usable) {
        queries = std::move(narrow);
        rows_kept = true;
      }
    }
  }

  // First pass: raise each identifier's newest version to the newest one in
  // the core whose file still exists, and note newer versions whose file is
  // gone. Only what this pass finds makes a second pass worth its cost.
  struct Withdrawn {
    std::string version;
    std::string file;
  };
  std::unordered_map<std::string, Withdrawn> withdrawn;
  bool stale = false;
  auto first = for_each_in(solr, latest_collection, queries, fields, kFailure,
                                 [&](const std::vector<std::string>& row) -> tl::expected<void, IndexError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked) return {};
    if (rows_kept && kept_rows.size() == kKeptRows) {
      rows_kept = false;
      kept_rows = {};
    }
    if (rows_kept) kept_rows.push_back(row);
    const std::string& version = walked->version;
    const std::string& key = walked->key;
    const std::strong_ordering order = layout::natural_compare(version, walked->newest);
    if (order < 0) {
      stale = true;
    } else if (order > 0) {
      const std::string& file = row[kFileField];
      struct stat st {};
      const int error = ::stat(file.c_str(), &st) == 0 ? 0 : errno;
      // As for pruning, only "no such file" and "not a directory" say that
      // a file is gone; any other error (permission denied, an I/O error, a
      // stale handle) says that it exists and cannot be checked.
      const bool gone = error == ENOENT || error == ENOTDIR;
      if (error != 0 && !gone) {
        TESMO_LOG(log::Level::Warn, kLogTarget,
                  "cannot check {}, the newest version of its identifier in collection {}: {}; "
                  "counting it as present",
                  file, latest_collection, os_error_message(error));
      }
      if (!gone) {
        versions.offer(key, version);
        stale = true;  // what was newest for this identity is superseded now
      } else if (!pruned || !pruned(file)) {
        auto [known, added] = withdrawn.try_emplace(key, Withdrawn{version, file});
        if (!added && layout::natural_compare(version, known->second.version) > 0) {
          known->second = Withdrawn{version, file};
        }
      }
    }
    return {};
  });
  if (!first) return tl::unexpected(std::move(first.error()));

  // An identifier whose newest indexed version is gone from disk keeps all
  // its versions: which one is the newest is for pruning to settle.
  std::unordered_set<std::string> blocked;
  for (auto& [key, gone] : withdrawn) {
    const std::optional<std::string_view> newest = versions.newest(key);
    if (newest && layout::natural_compare(gone.version, *newest) <= 0) continue;
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "{} is the newest version of its identifier in collection {} but no longer exists, "
              "keeping the older versions there",
              gone.file, latest_collection);
    blocked.insert(key);
  }
  withdrawn.clear();
  if (!stale) return {};

  Removals removals(solr, latest_collection, kFailure, commits, &removed);
  auto remove_if_superseded = [&](const std::vector<std::string>& row) -> tl::expected<void, IndexError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked || layout::natural_compare(walked->version, walked->newest) >= 0 ||
        blocked.contains(walked->key)) {
      return {};
    }
    if (pruned && pruned(row[kFileField])) return {};  // removed already, not visible until the commit
    return removals.add(row[kFileField]);
  };
  if (rows_kept) {
    for (const std::vector<std::string>& row : kept_rows) {
      if (auto done = remove_if_superseded(row); !done) return tl::unexpected(std::move(done.error()));
    }
  } else {
    auto second = for_each_in(solr, latest_collection, queries, fields, kFailure, remove_if_superseded);
    if (!second) return tl::unexpected(std::move(second.error()));
  }
  if (auto flushed = removals.flush(); !flushed) return tl::unexpected(std::move(flushed.error()));
  if (removals.removed() > 0) {
    TESMO_LOG(log::Level::Info, kLogTarget, "removed {} superseded documents from collection {}",
              removals.removed(), latest_collection);
  }
  return {};
}

}  // namespace tesmo::index
