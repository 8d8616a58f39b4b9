#include "mirror.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json_writer.h"
#include "tesmo/ingest/file_outcome.h"
#include "tesmo/ingest/path.h"
#include "base/log.h"
#include "natural_order.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

namespace tesmo::ingest {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";
// Documents per page read (large pages: every page costs the server a pass
// over all matches) and ids per removal request.
constexpr uint64_t kPageRows = 10000;
constexpr std::size_t kRemovalBatch = 1000;

// The fields read for the superseded check: the file, the ten fields of the
// unversioned identifier in its order, and the version.
const std::vector<std::string>& identity_fields() {
  static const std::vector<std::string> fields = [] {
    std::vector<std::string> names = {"file"};
    names.insert(names.end(), kIdentityFieldNames.begin(), kIdentityFieldNames.end());
    names.emplace_back("version");
    return names;
  }();
  return fields;
}
constexpr std::size_t kFileField = 0;
constexpr std::size_t kVersionField = 11;

// The identity key of a row of identity_fields(): its ten stored fields
// with the identity parts that the document's path gives through the
// dataset's layout, as the walk made it; nullopt when the layout refuses the
// path.
std::optional<std::string> identity_key_of(const Dataset& dataset,
                                           const std::vector<std::string>& row) {
  IdentityFields fields;
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = row[i + 1];
  return dataset.stored_identity_key(row[kFileField], fields);
}

// A versioned row of identity_fields() whose identity the walk met: its
// version, its identity key and the newest version the walk knows for it.
struct WalkedVersion {
  const std::string& version;
  std::string key;
  std::string_view newest;  // valid until `versions` changes
};
std::optional<WalkedVersion> walked_version(const Dataset& dataset,
                                            const std::vector<std::string>& row,
                                            const LatestVersions& versions) {
  const std::string& version = row[kVersionField];
  if (version.empty()) return std::nullopt;
  std::optional<std::string> key = identity_key_of(dataset, row);
  if (!key) return std::nullopt;
  const std::optional<std::string_view> newest = versions.newest(*key);
  if (!newest) return std::nullopt;
  return WalkedVersion{version, std::move(*key), *newest};
}

// Makes the error of a failed Solr request of one removal step.
using SolrFailure = IngestError (*)(solr::SolrError);

// Calls `each` for every document of the query, page by page; stops at the
// first failure, of the read or of `each`.
template <typename Each>
tl::expected<void, IngestError> for_each_document(const solr::Solr& solr, std::string_view core,
                                                  const std::string& q,
                                                  const std::vector<std::string>& fields,
                                                  SolrFailure failure, Each&& each) {
  std::string cursor(solr::kFirstCursor);
  for (;;) {
    auto page = solr.read_page(core, q, fields, cursor, kPageRows);
    if (!page) return tl::unexpected(failure(std::move(page.error())));
    for (const std::vector<std::string>& row : page->docs) {
      if (auto done = each(row); !done) return done;
    }
    // A page shorter than asked for is the last one: the next would be empty.
    if (page->next_cursor == cursor || page->docs.size() < kPageRows) return {};
    cursor = std::move(page->next_cursor);
  }
}

// Query text per request, before percent-encoding (about half as much
// again): servers take request lines of 8 KiB by default.
constexpr std::size_t kQueryText = 3000;

// Whether `queries` narrow queries cost less than reading all `documents`
// page by page: each is answered from the index's terms, while every page
// of the whole costs the server a pass over all of them.
bool narrow_pays(std::size_t queries, uint64_t documents) {
  return queries <= std::max<uint64_t>(16, 4 * (documents / kPageRows + 1));
}

// Calls `each` for every document of each query in turn, as
// for_each_document does; the queries match disjoint documents.
template <typename Each>
tl::expected<void, IngestError> for_each_in(const solr::Solr& solr, std::string_view core,
                                            const std::vector<std::string>& queries,
                                            const std::vector<std::string>& fields,
                                            SolrFailure failure, Each&& each) {
  for (const std::string& q : queries) {
    if (auto done = for_each_document(solr, core, q, fields, failure, each); !done) return done;
  }
  return {};
}

// `field:"value"` with the value's quotes and backslashes escaped.
void quoted_clause(std::string& out, std::string_view field, std::string_view value) {
  out += field;
  out += ":\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The queries for the documents of `dataset_q` (this dataset's documents)
// whose ten identity fields are one of `identities`, as many identities
// per query as keep it short enough for a request line. Identities that
// sort together share their leading fields, which a query names once.
// The queries match disjoint documents, each identity's once.
std::vector<std::string> identity_queries(const std::string& dataset_q,
                                          std::vector<LatestVersions::OwnedFields> identities) {
  constexpr std::size_t kFields = kIdentityFieldNames.size();
  std::sort(identities.begin(), identities.end());
  identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
  auto clause_size = [](std::size_t field, const std::string& value) {
    return kIdentityFieldNames[field].size() + value.size() + 5;  // +name:"value" and a space
  };
  std::vector<std::string> queries;
  std::size_t first = 0;
  while (first < identities.size()) {
    // Grow the group while the query it makes stays short: the fields all
    // its identities share once, the others per identity.
    std::array<bool, kFields> shared;
    shared.fill(true);
    std::size_t end = first + 1;
    for (; end < identities.size(); ++end) {
      std::array<bool, kFields> next = shared;
      for (std::size_t f = 0; f < kFields; ++f) {
        next[f] = next[f] && identities[end][f] == identities[first][f];
      }
      std::size_t size = 0;
      for (std::size_t i = first; i <= end; ++i) {
        size += 4;
        for (std::size_t f = 0; f < kFields; ++f) {
          if (!next[f] || i == first) size += clause_size(f, identities[i][f]);
        }
      }
      if (size > kQueryText) break;
      shared = next;
    }
    std::string query = dataset_q;
    for (std::size_t f = 0; f < kFields; ++f) {
      if (!shared[f]) continue;
      query += " +";
      quoted_clause(query, kIdentityFieldNames[f], identities[first][f]);
    }
    std::string alternatives;
    for (std::size_t i = first; i < end; ++i) {
      std::string conjunction;
      for (std::size_t f = 0; f < kFields; ++f) {
        if (shared[f]) continue;
        if (!conjunction.empty()) conjunction += ' ';
        conjunction += '+';
        quoted_clause(conjunction, kIdentityFieldNames[f], identities[i][f]);
      }
      if (conjunction.empty()) continue;
      if (!alternatives.empty()) alternatives += ' ';
      alternatives += "(" + conjunction + ")";
    }
    if (!alternatives.empty()) query += " +(" + alternatives + ")";
    queries.push_back(std::move(query));
    first = end;
  }
  return queries;
}

// Whether `core` answers `q` (one of identity_queries()). A core whose
// schema cannot search the identity fields answers 400, and the caller
// reads the whole dataset instead; any other failure is the caller's error.
tl::expected<bool, solr::SolrError> searchable(const solr::Solr& solr, std::string_view core,
                                               const std::string& q) {
  auto probe = solr.read_page(core, q, {"file"}, solr::kFirstCursor, 0);
  if (probe) return true;
  // A search's 400 arrives as an answer that is not the expected string
  // (Solr sends its error object).
  const solr::SolrError& error = probe.error();
  const auto* answer = error.get_if<solr::SolrError::ResponseNotOk>();
  const auto* failed = error.get_if<solr::SolrError::RequestFailed>();
  const bool refused =
      (answer != nullptr && answer->status == 400) ||
      (failed != nullptr &&
       failed->detail.starts_with(fmt::format("error decoding the body of a {} answer", solr::status_text(400))));
  if (!refused) return tl::unexpected(std::move(probe.error()));
  TESMO_LOG(log::Level::Warn, kTarget,
            "collection {} cannot be searched by the identity fields, reading all of this "
            "dataset's documents instead: {}",
            core, probe.error().message());
  return false;
}

// Removal requests of one core, sent in batches of kRemovalBatch ids.
class Removals {
 public:
  Removals(const solr::Solr& solr, std::string_view core, SolrFailure failure,
           PendingCommits& commits)
      : solr_(solr), core_(core), failure_(failure), commits_(commits) {}

  tl::expected<void, IngestError> add(std::string id) {
    ids_.push_back(std::move(id));
    if (ids_.size() >= kRemovalBatch) return flush();
    return {};
  }

  tl::expected<void, IngestError> flush() {
    if (ids_.empty()) return {};
    commits_.mark(core_);
    auto sent = solr_.delete_ids(core_, ids_);
    if (!sent) return tl::unexpected(failure_(std::move(sent.error())));
    removed_ += ids_.size();
    ids_.clear();
    return {};
  }

  uint64_t removed() const { return removed_; }

 private:
  const solr::Solr& solr_;
  std::string core_;
  SolrFailure failure_;
  PendingCommits& commits_;
  std::vector<std::string> ids_;
  uint64_t removed_ = 0;
};

}  // namespace

PruneCheck::PruneCheck(const Dataset& dataset, std::string_view walked, SkippedPaths& skipped,
                       const SeenDirs* seen)
    : dataset_(dataset), walked_(walked), skipped_(skipped), seen_(seen) {}

tl::expected<PruneCheck::Verdict, IngestError> PruneCheck::verdict(const std::string& file) {
  if (skipped_.covers(file)) return Verdict{};
  // After an incremental walk, the nearest directory it met says what may
  // be gone: nothing from a directory it found unchanged.
  std::string_view unmounted;
  if (seen_ != nullptr) {
    for (std::string_view dir = parent_of(file); !dir.empty(); dir = parent_of(dir)) {
      const std::optional<SeenDirs::Seen> seen = seen_->seen(dir);
      if (seen == SeenDirs::Seen::Unchanged) return Verdict{};
      if (seen == SeenDirs::Seen::Unmounted) unmounted = dir;
      if (seen || dir == "/") break;
    }
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // A file that exists stays unless an ingest today would refuse its
    // path; unreadable netCDF attributes are no reason to remove it.
    auto metadata = dataset_.metadata_from_path(file);
    return Verdict{!metadata && metadata.error().kind() != MetadataError::Kind::ExtractMetadata, {}};
  }
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot check {}: {}", file, os_error_message(error))));
  }
  auto ancestor = nearest_ancestor_readable(file);
  if (!ancestor) return tl::unexpected(std::move(ancestor.error()));
  Verdict verdict{true, {}, std::string(unmounted)};
  // Files directly in the directory were deleted from it; a subtree that is
  // gone below a directory that stayed empty may be a file system that is
  // no longer mounted there.
  if (ancestor->empty && parent_of(file) != ancestor->dir) verdict.empty_ancestor = ancestor->dir;
  return verdict;
}

tl::expected<PruneCheck::Ancestor, IngestError> PruneCheck::nearest_ancestor_readable(
    std::string_view file) {
  std::string_view dir = parent_of(file);
  while (!dir.empty()) {
    if (dir == last_readable_) return Ancestor{last_readable_, last_empty_};
    const std::string text(dir);
    struct stat st {};
    if (::stat(text.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return tl::unexpected(IngestError::prune(fmt::format("cannot check {}: {}", text, os_error_message(errno))));
    }
    dir = parent_of(dir);
  }
  const std::string text(dir);
  if (dir.empty() || !encloses(walked_, dir)) {
    return tl::unexpected(IngestError::prune(
        fmt::format("cannot check {}: no directory above it exists inside {}", file, walked_)));
  }
  const UniqueDir handle(::opendir(text.c_str()));
  if (!handle) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot read {}: {}", text, os_error_message(errno))));
  }
  bool empty = true;
  errno = 0;
  for (const dirent* entry = ::readdir(handle.get()); entry != nullptr;
       entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  const int read_error = errno;
  if (read_error != 0) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot read {}: {}", text, os_error_message(read_error))));
  }
  last_readable_ = text;
  last_empty_ = empty;
  return Ancestor{last_readable_, last_empty_};
}

void SkippedPaths::add(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  paths_.push_back(std::move(path));
  sorted_ = false;
}

bool SkippedPaths::covers(std::string_view path) {
  if (paths_.empty()) return false;
  if (!sorted_) {
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    sorted_ = true;
  }
  // The path itself, then each of its ancestors.
  for (std::string_view candidate = path; !candidate.empty(); candidate = parent_of(candidate)) {
    if (std::binary_search(paths_.begin(), paths_.end(), candidate,
                           [](std::string_view a, std::string_view b) { return a < b; })) {
      return true;
    }
    if (candidate == "/") break;
  }
  return false;
}

void PendingCommits::mark(std::string_view core) {
  if (std::find(cores_.begin(), cores_.end(), core) == cores_.end()) cores_.emplace_back(core);
}

bool PendingCommits::pending(std::string_view core) const {
  return std::find(cores_.begin(), cores_.end(), core) != cores_.end();
}

tl::expected<void, IngestError> PendingCommits::commit_now(const solr::Solr& solr,
                                                           std::string_view core) {
  const auto found = std::find(cores_.begin(), cores_.end(), core);
  if (found == cores_.end()) return {};
  cores_.erase(found);
  auto done = solr.commit(core);
  if (!done) return tl::unexpected(IngestError::commit_fail(std::move(done.error())));
  return {};
}

std::vector<std::string> PendingCommits::take() {
  std::vector<std::string> cores = std::move(cores_);
  cores_.clear();
  return cores;
}

tl::expected<void, IngestError> PendingCommits::commit_all(const solr::Solr& solr) {
  const std::vector<std::string> cores = take();
  for (const std::string& core : cores) {
    auto done = solr.commit(core);
    if (!done) return tl::unexpected(IngestError::commit_fail(std::move(done.error())));
  }
  return {};
}

namespace {

// `+dataset:"{name}"`, the name's quotes and backslashes escaped.
std::string dataset_clause(std::string_view dataset_name) {
  std::string clause = "+";
  quoted_clause(clause, "dataset", dataset_name);
  return clause;
}

// `file:{prefix} file:{prefix}/*`, escaped.
std::string file_clauses(std::string_view prefix) {
  std::string below(prefix);
  if (below.empty() || below.back() != '/') below += '/';
  return fmt::format("file:{} file:{}*", solr::escape_query(prefix), solr::escape_query(below));
}

}  // namespace

std::string dataset_query(std::string_view dataset_name, std::string_view prefix) {
  return dataset_clause(dataset_name) + " +(" + file_clauses(prefix) + ")";
}

tl::expected<uint64_t, IngestError> remove_superseded(const solr::Solr& solr, const Dataset& dataset,
                                                      std::string_view latest_collection,
                                                      LatestVersions& versions, uint64_t walk_sent,
                                                      bool walk_replaced,
                                                      const std::function<bool(const std::string&)>& pruned,
                                                      PendingCommits& commits) {
  const std::string q = dataset_query(dataset.name, dataset.root());
  const std::vector<std::string>& fields = identity_fields();
  constexpr SolrFailure kFailure = IngestError::remove_superseded;
  // The documents this walk sent without a commit are not found by a search:
  // the count below and the walk's own superseded documents need them.
  if (auto visible = commits.commit_now(solr, latest_collection); !visible) {
    return tl::unexpected(std::move(visible.error()));
  }
  // The usual case of a run over an unchanged tree, in one request: latest
  // holds as many documents of the dataset as the walk sent, so it holds the
  // walk's alone (their files are distinct, and all are there).
  const std::vector<LatestVersions::OwnedFields>* identities = versions.identity_fields();
  uint64_t in_latest = 0;
  if (!walk_replaced || identities != nullptr) {
    auto count = solr.read_page(latest_collection, q, {"file"}, solr::kFirstCursor, 0);
    if (!count) return tl::unexpected(kFailure(std::move(count.error())));
    if (!walk_replaced && count->num_found == walk_sent) return 0;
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
                                 [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked) return {};
    if (rows_kept && kept_rows.size() == kKeptRows) {
      rows_kept = false;
      kept_rows = {};
    }
    if (rows_kept) kept_rows.push_back(row);
    const std::string& version = walked->version;
    const std::string& key = walked->key;
    const std::strong_ordering order = natural_compare(version, walked->newest);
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
        TESMO_LOG(log::Level::Warn, kTarget,
                  "cannot check {}, the newest version of its identifier in collection {}: {}; "
                  "counting it as present",
                  file, latest_collection, os_error_message(error));
      }
      if (!gone) {
        versions.offer(key, version);
        stale = true;  // what was newest for this identity is superseded now
      } else if (!pruned || !pruned(file)) {
        auto [known, added] = withdrawn.try_emplace(key, Withdrawn{version, file});
        if (!added && natural_compare(version, known->second.version) > 0) {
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
    if (newest && natural_compare(gone.version, *newest) <= 0) continue;
    TESMO_LOG(log::Level::Warn, kTarget,
              "{} is the newest version of its identifier in collection {} but no longer exists, "
              "keeping the older versions there",
              gone.file, latest_collection);
    blocked.insert(key);
  }
  withdrawn.clear();
  if (!stale) return 0;

  Removals removals(solr, latest_collection, kFailure, commits);
  auto remove_if_superseded = [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked || natural_compare(walked->version, walked->newest) >= 0 ||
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
    TESMO_LOG(log::Level::Info, kTarget, "removed {} superseded documents from collection {}",
              removals.removed(), latest_collection);
  }
  return removals.removed();
}

std::vector<std::string> dataset_queries(std::string_view dataset_name,
                                         const std::vector<std::string>& prefixes) {
  std::vector<std::string> queries;
  std::string group;
  const std::string head = dataset_clause(dataset_name);
  auto close = [&] {
    if (group.empty()) return;
    queries.push_back(head + " +(" + group + ")");
    group.clear();
  };
  for (const std::string& prefix : prefixes) {
    const std::string clauses = file_clauses(prefix);
    if (!group.empty() && group.size() + clauses.size() > kQueryText) close();
    if (!group.empty()) group += ' ';
    group += clauses;
  }
  close();
  return queries;
}

tl::expected<std::vector<PruneDecision>, IngestError> prune(
    const solr::Solr& solr, const Dataset& dataset, std::string_view walked,
    const std::vector<std::string>& collections, PruneCheck& check, bool force, bool dry_run,
    PendingCommits& commits, const std::vector<std::string>& within,
    std::string_view identities_of, const PutBack& put_back) {
  const std::string q = dataset_query(dataset.name, walked);
  const std::vector<std::string> narrow =
      within.empty() ? std::vector<std::string>{} : dataset_queries(dataset.name, within);
  const std::vector<std::string> file_only = {"file"};
  constexpr SolrFailure kFailure = IngestError::prune;
  constexpr std::size_t kShown = 10;

  // One pass over every core decides what goes, before anything is removed:
  // a file that cannot be checked, or a guard that refuses, leaves both
  // cores as they are, and what is removed is exactly what was decided.
  std::vector<PruneDecision> decisions;
  for (const std::string& collection : collections) {
    // What the run's batches sent without a commit is not found by a
    // search: the guards weigh what goes against the core with them.
    if (auto visible = commits.commit_now(solr, collection); !visible) {
      return tl::unexpected(std::move(visible.error()));
    }
    PruneDecision& decision = decisions.emplace_back();
    decision.collection = collection;
    // Per empty directory: the gone documents that lay in subdirectories below it.
    std::unordered_map<std::string, uint64_t> below_empty;
    std::map<std::string, uint64_t> below_unmounted;
    const bool with_identities = collection == identities_of;
    const std::vector<std::string>& fields = with_identities ? identity_fields() : file_only;
    std::unordered_set<std::string> identified;
    // Only the directories read are searched, unless their queries would
    // cost more than the pages of the whole; either way the guards weigh
    // what would go against everything under the walked directory.
    bool whole = narrow.empty();
    if (!whole) {
      auto count = solr.read_page(collection, q, {"file"}, solr::kFirstCursor, 0);
      if (!count) return tl::unexpected(kFailure(std::move(count.error())));
      decision.total = count->num_found;
      whole = !narrow_pays(narrow.size(), decision.total);
      if (whole) decision.total = 0;
    }
    const std::vector<std::string> whole_query = {q};
    auto counted = for_each_in(solr, collection, whole ? whole_query : narrow, fields, kFailure,
                                     [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
      if (whole) ++decision.total;
      auto verdict = check.verdict(row[0]);
      if (!verdict) return tl::unexpected(std::move(verdict.error()));
      if (!verdict->gone) return {};
      decision.files.push_back(row[0]);
      if (with_identities && !row[kVersionField].empty()) {
        std::optional<std::string> key = identity_key_of(dataset, row);
        LatestVersions::OwnedFields owned;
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
    if (put_back && !decision.files.empty()) {
      auto back = put_back(decision);
      if (!back) return tl::unexpected(std::move(back.error()));
      decision.put_back = *back;
    }
    if (force) continue;
    // The core's documents there once the run has put back what it puts
    // back: a walk that sends an older version itself counts it the same way.
    const uint64_t weighed = decision.total + decision.put_back;
    if (decision.files.size() * 2 > weighed) {
      const std::string counting =
          decision.put_back == 0
              ? std::string()
              : fmt::format(" (counting the {} documents of older versions that this run puts back)",
                            decision.put_back);
      return tl::unexpected(IngestError::prune(fmt::format(
          "pruning would remove {} of the {} documents of collection {} under {}{}, more than half "
          "(refused by the cap; --prune-force prunes anyway)",
          decision.files.size(), weighed, collection, walked, counting)));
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
      return tl::unexpected(IngestError::prune(fmt::format(
          "cannot tell whether {} documents of collection {} are gone: {} exists and is empty, "
          "while they lay in subdirectories below it ({} of the {} documents under {}); it may "
          "be an unmounted file system (refused by the empty-directory guard; --prune-force "
          "prunes anyway)",
          count, collection, dir, count, decision.total, walked)));
    }
    if (worst != nullptr && worst->second * 10 >= weighed) {
      return tl::unexpected(IngestError::prune(fmt::format(
          "cannot tell whether {} documents of collection {} are gone: {} exists and is empty, "
          "while they lay in subdirectories below it ({} of the {} documents under {}); it may "
          "be an unmounted file system (refused by the empty-directory guard; --prune-force "
          "prunes anyway)",
          worst->second, collection, worst->first, worst->second, weighed, walked)));
    }
  }

  for (const PruneDecision& decision : decisions) {
    if (dry_run) {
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
              : fmt::format(", and {} documents of older versions sent in their place",
                            decision.put_back);
      TESMO_LOG(log::Level::Warn, kTarget,
                "prune dry run: {} of the {} documents of collection {} under {} would be pruned{}{}",
                decision.files.size(), decision.total, decision.collection, walked, back,
                log::Verbatim{shown});
      continue;
    }
    if (decision.files.empty()) continue;
    Removals removals(solr, decision.collection, kFailure, commits);
    for (const std::string& file : decision.files) {
      if (auto added = removals.add(file); !added) return tl::unexpected(std::move(added.error()));
    }
    if (auto flushed = removals.flush(); !flushed) return tl::unexpected(std::move(flushed.error()));
    TESMO_LOG(log::Level::Info, kTarget, "pruned {} documents from collection {}",
              removals.removed(), decision.collection);
  }
  return decisions;
}

namespace {

// The files of older versions that take the place in latest of newest
// versions that pruning removes there.
struct Restoration {
  std::vector<std::string> files;
};

// Finds, for each of `withdrawn` (identities whose documents in latest
// pruning removes), the documents of its newest version in the files core
// whose files are still on disk and whose paths the layout takes.
tl::expected<Restoration, IngestError> plan_restoration(
    const solr::Solr& solr, const Dataset& dataset, const std::string& files_collection,
    const std::vector<std::pair<std::string, LatestVersions::OwnedFields>>& withdrawn) {
  constexpr SolrFailure kFailure = IngestError::remove_superseded;
  Restoration plan;
  if (withdrawn.empty()) return plan;
  std::unordered_set<std::string> wanted;
  std::vector<LatestVersions::OwnedFields> fields;
  for (const auto& [key, owned] : withdrawn) {
    wanted.insert(key);
    fields.push_back(owned);
  }
  // Per identity, its files by version, in natural order.
  std::unordered_map<std::string, std::map<std::string, std::vector<std::string>, NaturalLess>> versions;
  std::vector<std::string> queries =
      identity_queries(dataset_query(dataset.name, dataset.root()), fields);
  auto usable = searchable(solr, files_collection, queries.front());
  if (!usable) return tl::unexpected(kFailure(std::move(usable.error())));
  if (!*usable) queries = {dataset_query(dataset.name, dataset.root())};
  auto read = for_each_in(solr, files_collection, queries, identity_fields(), kFailure,
                          [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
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
// the plan was made is left out) and marks latest in `commits` when it
// sends any.
tl::expected<void, IngestError> restore_latest(const solr::Solr& solr, const Dataset& dataset,
                                               const std::string& latest_collection,
                                               const Restoration& plan, PendingCommits& commits) {
  constexpr SolrFailure kFailure = IngestError::remove_superseded;
  json::ArrayWriter batch;
  uint64_t restored = 0;
  auto flush = [&]() -> tl::expected<void, IngestError> {
    if (batch.empty()) return {};
    commits.mark(latest_collection);
    restored += batch.size();
    auto sent = solr.update_json_async(latest_collection, batch.take(), false).get();
    if (!sent) return tl::unexpected(kFailure(std::move(sent.error())));
    return {};
  };
  for (const std::string& file : plan.files) {
    auto metadata = dataset.metadata_from_path(file);
    if (!metadata) continue;
    batch.push_back(solr_document(*metadata, dataset.name));
    if (batch.size() >= kRemovalBatch) {
      if (auto done = flush(); !done) return done;
    }
  }
  if (auto done = flush(); !done) return done;
  if (restored > 0) {
    TESMO_LOG(log::Level::Info, kTarget,
              "sent {} documents of older versions to collection {}, whose newest versions were pruned",
              restored, latest_collection);
  }
  return {};
}

}  // namespace

tl::expected<void, IngestError> mirror_archive(const solr::Solr& solr, const Dataset& dataset,
                                               std::string_view walked,
                                               const std::string& files_collection,
                                               const std::string& latest_collection,
                                               LatestVersions& latest_versions, uint64_t walk_sent,
                                               bool walk_replaced, SkippedPaths& skipped_paths,
                                               const MirrorOptions& mirror, PendingCommits& commits,
                                               const SeenDirs* seen) {
  PruneCheck check(dataset, walked, skipped_paths, seen);
  // The documents pruning removed from latest, sorted by "file" as the core
  // gave them.
  std::vector<std::string> removed_from_latest;
  // Pruning that takes an identity's newest version from latest gives its
  // place to the newest version left on disk, as a walk of the whole tree
  // would have sent it. The walk sent it itself unless it did not read its
  // directory (an incremental run, or a --data-dir elsewhere); then this run
  // sends it, and the guards count it as put back.
  Restoration restoration;
  if (mirror.prune && seen != nullptr && !seen->any_read()) {
    TESMO_LOG(log::Level::Info, kTarget,
              "every directory under {} is unchanged since the last run: nothing to prune", walked);
  } else if (mirror.prune) {
    const bool two_cores = latest_collection != files_collection;
    std::vector<std::string> cores = {files_collection};
    if (two_cores) cores.push_back(latest_collection);
    // After an incremental walk only what lies below the directories it
    // read can be gone.
    const std::vector<std::string> within =
        seen != nullptr ? seen->read_tops(walked) : std::vector<std::string>{};
    PutBack put_back;
    if (two_cores && mirror.remove_superseded) {
      put_back = [&](const PruneDecision& decision) -> tl::expected<uint64_t, IngestError> {
        if (decision.collection != latest_collection) return 0;
        std::vector<std::pair<std::string, LatestVersions::OwnedFields>> withdrawn;
        for (const auto& entry : decision.identities) {
          if (!latest_versions.newest(entry.first)) withdrawn.push_back(entry);
        }
        auto planned = plan_restoration(solr, dataset, files_collection, withdrawn);
        if (!planned) return tl::unexpected(std::move(planned.error()));
        restoration = std::move(*planned);
        return restoration.files.size();
      };
    }
    auto decided = prune(solr, dataset, walked, cores, check, mirror.prune_force,
                         mirror.prune_dry_run, commits, within,
                         two_cores ? std::string_view(latest_collection) : std::string_view(),
                         put_back);
    if (!decided) return tl::unexpected(std::move(decided.error()));
    if (mirror.prune_dry_run) {
      restoration = {};
    } else {
      removed_from_latest = std::move(decided->back().files);
      std::sort(removed_from_latest.begin(), removed_from_latest.end());
    }
  }
  // A files core named like the latest core holds every version by design.
  if (mirror.remove_superseded && latest_versions.size() > 0 &&
      files_collection != latest_collection) {
    // Pruned documents stay visible until the commit: the removal of
    // superseded versions must not count them.
    std::function<bool(const std::string&)> pruned;
    if (!removed_from_latest.empty()) {
      pruned = [&removed_from_latest](const std::string& file) {
        return std::binary_search(removed_from_latest.begin(), removed_from_latest.end(), file);
      };
    }
    auto removed = remove_superseded(solr, dataset, latest_collection, latest_versions,
                                     walk_sent, walk_replaced, pruned, commits);
    if (!removed) return tl::unexpected(std::move(removed.error()));
  }
  if (!restoration.files.empty()) {
    auto restored = restore_latest(solr, dataset, latest_collection, restoration, commits);
    if (!restored) return tl::unexpected(std::move(restored.error()));
  }
  return {};
}

}  // namespace tesmo::ingest
