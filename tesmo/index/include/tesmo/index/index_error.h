#pragma once
// Why a request of the index failed: a batch, a removal at the end of a
// dataset, or a commit.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "solr/solr.h"

namespace tesmo::index {

/// Made by one constructor per kind; each kind has one fixed message and
/// keeps what caused it (a Solr error, or for pruning a reason) as its source.
class IndexError {
 public:
  enum class Kind { InsertFail, RemoveSuperseded, Prune, CommitFail };

  /// An update request of a batch failed.
  static IndexError insert_fail(solr::SolrError error) {
    return IndexError(Kind::InsertFail, std::move(error));
  }
  /// Reading the latest core or removing older versions from it failed.
  static IndexError remove_superseded(solr::SolrError error) {
    return IndexError(Kind::RemoveSuperseded, std::move(error));
  }
  /// Reading a core or removing documents from it failed while pruning.
  static IndexError prune(solr::SolrError error) { return IndexError(Kind::Prune, std::move(error)); }
  /// Pruning stopped before removing anything; `reason` says why (a file
  /// that cannot be checked, too many documents to remove).
  static IndexError prune(std::string reason) { return IndexError(Kind::Prune, std::move(reason)); }
  static IndexError commit_fail(solr::SolrError error) {
    return IndexError(Kind::CommitFail, std::move(error));
  }

  Kind kind() const { return kind_; }
  /// "error inserting into store", "error removing superseded documents",
  /// "error pruning documents" or "error committing to store".
  std::string message() const;
  /// The Solr error's message, or the reason given.
  std::vector<std::string> sources() const;
  /// Whether a stop of the run cut the Solr request short
  /// (solr::SolrError::interrupted()): the dataset was interrupted by it,
  /// not failed.
  bool interrupted() const {
    const auto* solr_error = std::get_if<solr::SolrError>(&cause_);
    return solr_error != nullptr && solr_error->interrupted();
  }

 private:
  using Cause = std::variant<solr::SolrError, std::string>;
  IndexError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  Cause cause_;
};

}  // namespace tesmo::index
