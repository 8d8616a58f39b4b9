#include "mirror.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tesmo/ingest/path.h"
#include "tesmo/log.h"
#include "tesmo/natural_order.h"
#include "tesmo/os_error.h"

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
  static const std::vector<std::string> fields = {
      "file",           "project", "product", "institute",  "model",    "experiment",
      "time_frequency", "realm",   "cmor_table", "ensemble", "variable", "version"};
  return fields;
}
constexpr std::size_t kFileField = 0;
constexpr std::size_t kVersionField = 11;

// The identifier of a row of identity_fields(): its ten stored fields with
// the identity parts that the document's path gives through the dataset's
// layout, as the walk made it; nullopt when the layout refuses the path.
std::optional<std::string> identifier_of(const Dataset& dataset, const std::vector<std::string>& row) {
  IdentityFields fields;
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = row[i + 1];
  return dataset.stored_identifier(row[kFileField], fields);
}

// A versioned row of identity_fields() whose identifier the walk met: its
// version, its identifier and the newest version the walk knows for it.
struct WalkedVersion {
  const std::string& version;
  std::string id;
  std::string_view newest;  // valid until `versions` changes
};
std::optional<WalkedVersion> walked_version(const Dataset& dataset,
                                            const std::vector<std::string>& row,
                                            const LatestVersions& versions) {
  const std::string& version = row[kVersionField];
  if (version.empty()) return std::nullopt;
  std::optional<std::string> id = identifier_of(dataset, row);
  if (!id) return std::nullopt;
  const std::optional<std::string_view> newest = versions.newest(*id);
  if (!newest) return std::nullopt;
  return WalkedVersion{version, std::move(*id), *newest};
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

// The directory part of `path` ("/a/b" for "/a/b/c"; "/" for "/a"); empty
// when there is none.
std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

PruneCheck::PruneCheck(const Dataset& dataset, std::string_view walked, SkippedPaths& skipped)
    : dataset_(dataset), walked_(walked), skipped_(skipped) {}

tl::expected<bool, IngestError> PruneCheck::gone(const std::string& file) {
  if (skipped_.covers(file)) return false;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // A file that exists stays unless an ingest today would refuse its
    // path; unreadable netCDF attributes are no reason to remove it.
    auto metadata = dataset_.metadata_from_path(file);
    return !metadata && metadata.error().kind() != MetadataError::Kind::ExtractMetadata;
  }
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot check {}: {}", file, os_error_message(error))));
  }
  auto readable = nearest_ancestor_readable(file);
  if (!readable) return tl::unexpected(std::move(readable.error()));
  return true;
}

tl::expected<void, IngestError> PruneCheck::nearest_ancestor_readable(std::string_view file) {
  std::string_view dir = parent_of(file);
  while (!dir.empty()) {
    if (dir == last_readable_) return {};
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
  DIR* handle = ::opendir(text.c_str());
  if (handle == nullptr) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot read {}: {}", text, os_error_message(errno))));
  }
  errno = 0;
  const bool read = ::readdir(handle) != nullptr || errno == 0;
  const int read_error = errno;
  ::closedir(handle);
  if (!read) {
    return tl::unexpected(IngestError::prune(fmt::format("cannot read {}: {}", text, os_error_message(read_error))));
  }
  last_readable_ = text;
  return {};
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

tl::expected<void, IngestError> PendingCommits::commit_all(const solr::Solr& solr) {
  std::vector<std::string> cores = std::move(cores_);
  cores_.clear();
  for (const std::string& core : cores) {
    auto done = solr.commit(core);
    if (!done) return tl::unexpected(IngestError::commit_fail(std::move(done.error())));
  }
  return {};
}

std::string dataset_query(std::string_view dataset_name, std::string_view prefix) {
  std::string name;
  for (const char c : dataset_name) {
    if (c == '"' || c == '\\') name += '\\';
    name += c;
  }
  std::string below(prefix);
  if (below.empty() || below.back() != '/') below += '/';
  return fmt::format("+dataset:\"{}\" +(file:{} file:{}*)", name, solr::escape_query(prefix),
                     solr::escape_query(below));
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
  if (!walk_replaced) {
    auto count = solr.read_page(latest_collection, q, {"file"}, solr::kFirstCursor, 0);
    if (!count) return tl::unexpected(kFailure(std::move(count.error())));
    if (count->num_found == walk_sent) return 0;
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
  auto first = for_each_document(solr, latest_collection, q, fields, kFailure,
                                 [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked) return {};
    const std::string& version = walked->version;
    const std::string& id = walked->id;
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
        versions.offer(id, version);
        stale = true;  // what was newest for this identifier is superseded now
      } else if (!pruned || !pruned(file)) {
        auto [known, added] = withdrawn.try_emplace(id, Withdrawn{version, file});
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
  for (auto& [id, gone] : withdrawn) {
    const std::optional<std::string_view> newest = versions.newest(id);
    if (newest && natural_compare(gone.version, *newest) <= 0) continue;
    TESMO_LOG(log::Level::Warn, kTarget,
              "{} is the newest version of its identifier in collection {} but no longer exists, "
              "keeping the older versions there",
              gone.file, latest_collection);
    blocked.insert(id);
  }
  withdrawn.clear();
  if (!stale) return 0;

  Removals removals(solr, latest_collection, kFailure, commits);
  auto second = for_each_document(solr, latest_collection, q, fields, kFailure,
                                  [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
    const auto walked = walked_version(dataset, row, versions);
    if (!walked || natural_compare(walked->version, walked->newest) >= 0 ||
        blocked.contains(walked->id)) {
      return {};
    }
    if (pruned && pruned(row[kFileField])) return {};  // removed already, not visible until the commit
    return removals.add(row[kFileField]);
  });
  if (!second) return tl::unexpected(std::move(second.error()));
  if (auto flushed = removals.flush(); !flushed) return tl::unexpected(std::move(flushed.error()));
  if (removals.removed() > 0) {
    TESMO_LOG(log::Level::Info, kTarget, "removed {} superseded documents from collection {}",
              removals.removed(), latest_collection);
  }
  return removals.removed();
}

tl::expected<std::vector<uint64_t>, IngestError> prune(const solr::Solr& solr, const Dataset& dataset,
                                                       std::string_view walked,
                                                       const std::vector<std::string>& collections,
                                                       PruneCheck& check, bool force,
                                                       PendingCommits& commits) {
  const std::string q = dataset_query(dataset.name, walked);
  const std::vector<std::string> fields = {"file"};
  constexpr SolrFailure kFailure = IngestError::prune;

  // Every core is checked before anything is removed: a file that cannot be
  // checked, or too many to remove, leaves both cores as they are.
  std::vector<uint64_t> to_remove(collections.size(), 0);
  for (std::size_t i = 0; i < collections.size(); ++i) {
    uint64_t total = 0;
    auto counted = for_each_document(solr, collections[i], q, fields, kFailure,
                                     [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
      ++total;
      auto gone = check.gone(row[0]);
      if (!gone) return tl::unexpected(std::move(gone.error()));
      if (*gone) ++to_remove[i];
      return {};
    });
    if (!counted) return tl::unexpected(std::move(counted.error()));
    if (!force && to_remove[i] * 2 > total) {
      return tl::unexpected(IngestError::prune(fmt::format(
          "pruning would remove {} of the {} documents of collection {} under {}, more than half",
          to_remove[i], total, collections[i], walked)));
    }
  }

  std::vector<uint64_t> removed(collections.size(), 0);
  for (std::size_t i = 0; i < collections.size(); ++i) {
    if (to_remove[i] == 0) continue;
    Removals removals(solr, collections[i], kFailure, commits);
    auto pruned = for_each_document(solr, collections[i], q, fields, kFailure,
                                    [&](const std::vector<std::string>& row) -> tl::expected<void, IngestError> {
      auto gone = check.gone(row[0]);
      if (!gone) return tl::unexpected(std::move(gone.error()));
      if (!*gone) return {};
      return removals.add(row[0]);
    });
    if (!pruned) return tl::unexpected(std::move(pruned.error()));
    if (auto flushed = removals.flush(); !flushed) return tl::unexpected(std::move(flushed.error()));
    removed[i] = removals.removed();
    if (removed[i] > 0) {
      TESMO_LOG(log::Level::Info, kTarget, "pruned {} documents from collection {}", removed[i],
                collections[i]);
    }
  }
  return removed;
}

tl::expected<void, IngestError> mirror_archive(const solr::Solr& solr, const Dataset& dataset,
                                               std::string_view walked,
                                               const std::string& files_collection,
                                               const std::string& latest_collection,
                                               LatestVersions& latest_versions, uint64_t walk_sent,
                                               bool walk_replaced, SkippedPaths& skipped_paths,
                                               const MirrorOptions& mirror, PendingCommits& commits) {
  PruneCheck check(dataset, walked, skipped_paths);
  if (mirror.prune) {
    std::vector<std::string> cores = {files_collection};
    if (latest_collection != files_collection) cores.push_back(latest_collection);
    auto pruned = prune(solr, dataset, walked, cores, check, mirror.prune_force, commits);
    if (!pruned) return tl::unexpected(std::move(pruned.error()));
  }
  // A files core named like the latest core holds every version by design.
  if (mirror.remove_superseded && latest_versions.size() > 0 &&
      files_collection != latest_collection) {
    // Pruned documents stay visible until the commit: the removal of
    // superseded versions must not count them.
    std::function<bool(const std::string&)> pruned;
    if (mirror.prune) {
      pruned = [&check, &walked](const std::string& file) {
        if (!encloses(walked, file)) return false;
        auto gone = check.gone(file);
        return gone && *gone;
      };
    }
    auto removed = remove_superseded(solr, dataset, latest_collection, latest_versions,
                                     walk_sent, walk_replaced, pruned, commits);
    if (!removed) return tl::unexpected(std::move(removed.error()));
  }
  return {};
}

}  // namespace tesmo::ingest
