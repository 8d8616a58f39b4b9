#pragma once
// The steps that make the index mirror the archive once a dataset's walk and
// all its batches have succeeded: pruning the documents of files that are
// gone, removing superseded versions from the latest core, and the commits
// of the cores these removals changed.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/layout/dataset.h"
#include "tesmo/engine/ingest.h"
#include "tesmo/layout/latest_versions.h"
#include "solr/solr.h"

namespace tesmo::index {

/// The paths the walk skipped (entries it could not read): nothing at or
/// below them is pruned, since the walk did not see what lies there.
class SkippedPaths {
 public:
  void add(std::string path);
  /// True when `path` is a skipped path or lies below one (whole components).
  /// Sorts the paths on first use after an add.
  bool covers(std::string_view path);
  bool empty() const { return paths_.empty(); }

 private:
  std::vector<std::string> paths_;
  bool sorted_ = true;
};

/// What an incremental walk found of each directory below where it started:
/// read (it changed), unchanged (not read: nothing in it is gone), or an
/// unmounted file system (a mount point of the last run, now empty on its
/// parent's device).
class SeenDirs {
 public:
  enum class Seen { Read, Unchanged, Unmounted };
  virtual ~SeenDirs() = default;
  /// Null for a directory the walk did not meet.
  virtual std::optional<Seen> seen(std::string_view dir) const = 0;
  /// Whether any directory was read; none: nothing can be gone.
  virtual bool any_read() const = 0;
  /// The directories read (or found unmounted) below which everything that
  /// can be gone lies: those whose parent the walk did not read, none below
  /// another; empty when `walked` itself was read.
  virtual std::vector<std::string> read_tops(std::string_view walked) const = 0;
};

/// Decides whether the document of a file is to be pruned: the file is gone
/// (its path gives "no such file or directory" or "not a directory" and its
/// nearest existing ancestor directory lies inside the walked directory and
/// can be read), or it exists but the dataset's layout refuses its path for a
/// reason other than unreadable netCDF attributes. Nothing that `skipped`
/// covers is pruned. Not safe for concurrent use.
class PruneCheck {
 public:
  /// With `seen`, a file whose nearest directory the walk met is kept when
  /// that directory was unchanged.
  PruneCheck(const layout::Dataset& dataset, std::string_view walked, SkippedPaths& skipped,
             const SeenDirs* seen = nullptr);

  struct Verdict {
    bool gone = false;
    /// For a gone file that lay in a subdirectory of an existing, readable
    /// and empty directory: that directory. A large subtree gone below a
    /// directory that stayed is what an unmounted file system looks like.
    std::string empty_ancestor;
    /// For a gone file below an unmounted file system: its mount point.
    std::string unmounted;
  };
  /// Whether to remove the document of `file`; an error when the file's
  /// state cannot be known, which keeps the document.
  tl::expected<Verdict, engine::IngestError> verdict(const std::string& file);

 private:
  // The nearest existing ancestor directory of `file`, checked to lie inside
  // the walked directory and to be readable; whether it is empty.
  struct Ancestor {
    std::string_view dir;
    bool empty = false;
  };
  tl::expected<Ancestor, engine::IngestError> nearest_ancestor_readable(std::string_view file);

  const layout::Dataset& dataset_;
  std::string_view walked_;
  SkippedPaths& skipped_;
  const SeenDirs* seen_;
  std::string last_readable_;  // the directory last found readable
  bool last_empty_ = false;    // whether it was empty
};

/// The cores a dataset's worker changed with requests that carry no commit;
/// each gets one commit at the end of the dataset. Searches do not see those
/// changes before then. Owned by one worker; not safe for concurrent use.
class PendingCommits {
 public:
  void mark(std::string_view core);
  bool pending(std::string_view core) const;
  /// The marked cores, in the order they were first marked; unmarks them.
  std::vector<std::string> take();
  /// Commits `core` now when it is marked, so that a search sees its
  /// changes, and unmarks it.
  tl::expected<void, engine::IngestError> commit_now(const solr::Solr& solr, std::string_view core);
  /// One {"commit":{}} per marked core, in the order they were first marked;
  /// stops at the first failure (CommitFail). Unmarks them.
  tl::expected<void, engine::IngestError> commit_all(const solr::Solr& solr);

 private:
  std::vector<std::string> cores_;
};

/// The query text for this dataset's documents at or below `prefix`:
/// `+dataset:"{name}" +(file:{prefix} file:{prefix}/*)`, escaped as the
/// delete command escapes.
std::string dataset_query(std::string_view dataset_name, std::string_view prefix);

/// Removes from `latest_collection` this dataset's documents (below its root)
/// of every identifier in `versions` whose version is older than the newest
/// version of that identifier in the core, where a version newer than the one
/// the walk saw counts only if the file of its document still exists; offers
/// those versions to `versions`. Documents for which `pruned` (when set)
/// says they were pruned already are neither counted nor removed. When the
/// walk's own documents in latest are needed (`walk_replaced` says that the
/// walk met a higher version after sending a lower one, or a newer version
/// turns up in the core) and `commits` holds latest, it is committed first.
/// Returns the number of documents removed and marks the core in `commits`
/// when it sent a removal.
/// `walk_sent`: the documents the walk sent to latest; when latest holds
/// just as many of this dataset's documents and the walk replaced nothing,
/// they are the walk's own and none is superseded, and the core is not read.
tl::expected<uint64_t, engine::IngestError> remove_superseded(const solr::Solr& solr, const layout::Dataset& dataset,
                                                      std::string_view latest_collection,
                                                      layout::LatestVersions& versions, uint64_t walk_sent,
                                                      bool walk_replaced,
                                                      const std::function<bool(const std::string&)>& pruned,
                                                      PendingCommits& commits);

/// What pruning decides for one core: the documents to remove, in the
/// order the core gave them (sorted by "file").
struct PruneDecision {
  std::string collection;
  uint64_t total = 0;  // the dataset's documents below the walked directory
  std::vector<std::string> files;
  /// For the collection named to prune() as `identities_of`: the identity
  /// keys of the documents to remove, with their ten fields (distinct; an
  /// identity with an empty field is left out).
  std::vector<std::pair<std::string, layout::LatestVersions::OwnedFields>> identities;
  /// The documents the run puts into the core in place of those it removes
  /// (older versions whose newest one goes), as `put_back` counted them.
  uint64_t put_back = 0;
};

/// Counts what the run will put into a core in place of what `decision`
/// removes from it; called once per core, before the guards weigh it.
using PutBack = std::function<tl::expected<uint64_t, engine::IngestError>(const PruneDecision& decision)>;

/// Decides, from one pass over each of `collections`, which of this
/// dataset's documents at or below `walked` `check` says to prune, and
/// removes exactly those unless `dry_run` (which logs what would go). Nothing
/// is removed when a file cannot be checked, or (unless `force`) when a guard
/// refuses: the cap (more than half of a core's documents there would go) or
/// the empty-directory guard (an existing empty directory below which at
/// least a tenth of them lay in subdirectories: it may be an unmounted file
/// system), and whatever their number below an unmounted file system. The
/// guards weigh the net change of each core: its documents there are those
/// it holds, the run's own batches committed first (`commits`), and those
/// that `put_back` says the run puts back, so that a run that sends an
/// older version itself and one that puts it back after pruning decide
/// alike. With `within` (directories below `walked`, none below another),
/// only the documents below them are checked, and the guards weigh them
/// against every document under `walked`. Returns the decision per
/// collection.
tl::expected<std::vector<PruneDecision>, engine::IngestError> prune(
    const solr::Solr& solr, const layout::Dataset& dataset, std::string_view walked,
    const std::vector<std::string>& collections, PruneCheck& check, bool force, bool dry_run,
    PendingCommits& commits, const std::vector<std::string>& within = {},
    std::string_view identities_of = {}, const PutBack& put_back = {});

/// The queries for this dataset's documents at or below any of `prefixes`,
/// several prefixes per query, each query short enough for a request line.
std::vector<std::string> dataset_queries(std::string_view dataset_name,
                                         const std::vector<std::string>& prefixes);

/// The end of a dataset whose walk and batches all succeeded: pruning (when
/// asked) of the files and latest cores below `walked`, then the removal of
/// superseded versions from latest (when asked). Pruning comes first, so
/// that when the files of the newest version are gone, the older version
/// the walk sent to latest stays there. The cores these removals change are
/// marked in `commits`, which must also hold every core the walk's batches
/// changed without a commit; the caller then sends the commits, once per
/// core, after this step. `walk_sent`: the documents the walk sent to
/// latest; `walk_replaced`: the walk met a higher version of an identifier
/// after it had sent a lower one there. With `seen` (an incremental walk),
/// nothing in an unchanged directory is pruned, and when no directory was
/// read nothing is.
tl::expected<void, engine::IngestError> mirror_archive(const solr::Solr& solr, const layout::Dataset& dataset,
                                               std::string_view walked,
                                               const std::string& files_collection,
                                               const std::string& latest_collection,
                                               layout::LatestVersions& latest_versions, uint64_t walk_sent,
                                               bool walk_replaced, SkippedPaths& skipped_paths,
                                               const engine::MirrorOptions& mirror, PendingCommits& commits,
                                               const SeenDirs* seen = nullptr);

}  // namespace tesmo::index
