/*
 * Turns the failures of a run into a headline and a list of causes. The kind selects the headline,
 * while the causes come mostly from whichever type the variant holds, so kind and cause must be
 * set to match: std::get throws when they disagree.
 */
#include "tesmo/engine/ingest_error.h"

namespace tesmo::engine {

namespace {

IngestError::Kind kind_of(const index::IndexError& error) {
  switch (error.kind()) {
    case index::IndexError::Kind::InsertFail: return IngestError::Kind::InsertFail;
    case index::IndexError::Kind::RemoveSuperseded: return IngestError::Kind::RemoveSuperseded;
    case index::IndexError::Kind::Prune: return IngestError::Kind::Prune;
    case index::IndexError::Kind::CommitFail: return IngestError::Kind::CommitFail;
  }
  // Reached only by a value outside the enumerators above.
  return IngestError::Kind::InsertFail;
}

}  // namespace

// Members initialise in declaration order, so kind_ has to be declared before cause_: kind_of()
// reads the error that cause_ then moves from.
IngestError::IngestError(index::IndexError error) : kind_(kind_of(error)), cause_(std::move(error)) {}

std::string IngestError::message() const {
  switch (kind_) {
    case Kind::InsertFail:
    case Kind::RemoveSuperseded:
    case Kind::Prune:
    case Kind::CommitFail: return std::get<index::IndexError>(cause_).message();
    case Kind::WalkDirectory:
      return "error while walking the directory structure: " + std::get<std::string>(cause_);
    case Kind::AbsolutePath: return "error getting absolute path for data-dir";
    case Kind::InvalidDataDir: return "Given data-dir was not contained in any known dataset";
    case Kind::CatalogWrite: return std::get<catalog::CatalogError>(cause_).message();
    case Kind::StateRecord: return "error using the record of the last run";
    case Kind::UnknownDataset: return std::get<std::string>(cause_);
  }
  return {};
}

std::vector<std::string> IngestError::sources() const {
  // Its text is already the whole message, so listing it as a cause would print it twice.
  if (kind_ == Kind::UnknownDataset) return {};
  if (const auto* index_error = std::get_if<index::IndexError>(&cause_)) return index_error->sources();
  if (const auto* text = std::get_if<std::string>(&cause_)) return {*text};
  if (const auto* catalog_error = std::get_if<catalog::CatalogError>(&cause_)) {
    return catalog_error->sources();
  }
  return {};
}

}  // namespace tesmo::engine
