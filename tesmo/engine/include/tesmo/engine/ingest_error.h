#pragma once
// Why a run or one dataset failed.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tesmo/catalog/catalog.h"
#include "tesmo/index/index_error.h"
#include "tesmo/index/mirror_counts.h"

namespace tesmo::engine {

/// Why a run or one dataset's worker failed, made by one constructor per kind.
class IngestError {
 public:
  enum class Kind {
    InsertFail,
    WalkDirectory,
    AbsolutePath,
    InvalidDataDir,
    CatalogWrite,
    RemoveSuperseded,
    Prune,
    CommitFail,
    StateRecord,
    UnknownDataset,
  };

  /// A request of the index failed: a batch (InsertFail), a removal at the
  /// end of the dataset (RemoveSuperseded, Prune) or a commit (CommitFail).
  IngestError(index::IndexError error);
  /// The walk failed; `walk_error` is the walk error's message.
  static IngestError walk_directory(std::string walk_error) {
    return IngestError(Kind::WalkDirectory, std::move(walk_error));
  }
  /// The data directory could not be made absolute; `os_error` is the OS error's text.
  static IngestError absolute_path(std::string os_error) {
    return IngestError(Kind::AbsolutePath, std::move(os_error));
  }
  /// A dataset was asked for by a name that none has; `message` names it
  /// and every configured one.
  static IngestError unknown_dataset(std::string message) {
    return IngestError(Kind::UnknownDataset, std::move(message));
  }
  /// The data directory lies in no dataset.
  static IngestError invalid_data_dir() { return IngestError(Kind::InvalidDataDir, {}); }
  static IngestError catalog_write(catalog::CatalogError error) {
    return IngestError(Kind::CatalogWrite, std::move(error));
  }
  /// The record of the last run cannot be used: another run holds it, it
  /// or its lock is not a regular file of this user, or the state
  /// directory or the lock cannot be opened; `reason` says which.
  static IngestError state_record(std::string reason) {
    return IngestError(Kind::StateRecord, std::move(reason));
  }

  Kind kind() const { return kind_; }
  /// "error inserting into store", "error while walking the directory
  /// structure: ...", "error getting absolute path for data-dir",
  /// "Given data-dir was not contained in any known dataset", the
  /// catalogue's own message ("error writing the catalogue {path}", ...),
  /// "error removing superseded documents", "error pruning documents",
  /// "error committing to store", "error using the record of the last run",
  /// "unknown dataset {name}; configured datasets: ...".
  std::string message() const;
  /// The cause chain below this error, nearest first: the index error's
  /// sources, the text given (but for UnknownDataset, whose text is the
  /// message), the catalogue error's sources, or nothing.
  std::vector<std::string> sources() const;

  /// The documents of the failed dataset that Solr accepted before the
  /// failure (counted as `sent` counts them).
  uint64_t accepted() const { return accepted_; }
  void set_accepted(uint64_t accepted) { accepted_ = accepted; }
  /// What the end of the failed dataset removed from the cores and put
  /// back before the failure.
  const index::MirrorCounts& mirrored() const { return mirrored_; }
  void set_mirrored(const index::MirrorCounts& mirrored) { mirrored_ = mirrored; }

  /// Whether the error is a Solr request that a stop of the run cut short
  /// (index::IndexError::interrupted()): the dataset was interrupted by it,
  /// not failed.
  bool interrupted() const {
    const auto* index_error = std::get_if<index::IndexError>(&cause_);
    return index_error != nullptr && index_error->interrupted();
  }

 private:
  using Cause = std::variant<std::monostate, index::IndexError, std::string, catalog::CatalogError>;
  IngestError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  Cause cause_;
  uint64_t accepted_ = 0;
  index::MirrorCounts mirrored_;
};

}  // namespace tesmo::engine
