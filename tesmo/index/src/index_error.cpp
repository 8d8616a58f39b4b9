/*
 * Describes an index error in two parts: message() names the step that failed, and sources() gives
 * its single cause, either the Solr error's message or the stored text.
 */
#include "tesmo/index/index_error.h"

namespace tesmo::index {

std::string IndexError::message() const {
  switch (kind_) {
    case Kind::InsertFail: return "error inserting into store";
    case Kind::RemoveSuperseded: return "error removing superseded documents";
    case Kind::Prune: return "error pruning documents";
    case Kind::CommitFail: return "error committing to store";
  }
  return {};
}

std::vector<std::string> IndexError::sources() const {
  if (const auto* solr_error = std::get_if<solr::SolrError>(&cause_)) return {solr_error->message()};
  return {std::get<std::string>(cause_)};
}

}  // namespace tesmo::index
