/*
 * Decides what becomes of one file: a metadata record with its search document, or a reason to
 * skip it. file_record() checks the encoding of the path, asks the dataset for the metadata and
 * translates an error into a FileSkip; file_outcome() builds on it and adds the JSON from
 * solr_document().
 */
#include "tesmo/ingest/file_outcome.h"

#include <fmt/format.h>

#include "tesmo/log.h"
#include "text/text.h"

namespace tesmo::ingest {

SkipReason skip_reason_of(const MetadataError& error) {
  switch (error.kind()) {
    case MetadataError::Kind::NonUtf8Path: return SkipReason::NonUtf8Path;
    case MetadataError::Kind::InvalidTimeRange: return SkipReason::InvalidTimeRange;
    case MetadataError::Kind::ExtractMetadata: return SkipReason::NetcdfAttributes;
    case MetadataError::Kind::PrefixMismatch:
    case MetadataError::Kind::CmorPath:
    case MetadataError::Kind::EsgfPath:
    case MetadataError::Kind::Cmip6Path:
    case MetadataError::Kind::CordexPath:
    case MetadataError::Kind::CustomLayout:
    // file_record() deals with NotCached before it asks for a reason, so that kind does not reach
    // this function from there.
    case MetadataError::Kind::NotCached: break;
  }
  return SkipReason::InvalidDrsPath;
}

// Sets `skip` exactly when `metadata` holds an error; file_outcome() relies on this when it
// dereferences the metadata.
FileRecord file_record(const Dataset& dataset, std::string_view path, AttributeFiles files) {
  const bool utf8 = text::is_utf8(path);
  // One named result, built in place and returned on every path.
  FileRecord record{utf8 ? dataset.metadata_from_path(path, files)
                         : tl::make_unexpected(MetadataError::non_utf8_path()),
                    std::nullopt};
  if (!utf8) {
    record.skip = FileSkip{SkipReason::NonUtf8Path,
                           fmt::format("{} not a valid drs file, has non UTF8 characters in path:\n{}",
                                       log::shown(text::lossy_utf8(path)), text::debug_quoted(path)),
                           {}};
  } else if (!record.metadata && record.metadata.error().kind() == MetadataError::Kind::NotCached) {
    // Carries no message, because the file is not refused, only left for a later conversion that
    // may open it.
    record.skip = FileSkip{};
    record.skip->not_cached = true;
  } else if (!record.metadata) {
    const MetadataError& error = record.metadata.error();
    record.skip =
        FileSkip{skip_reason_of(error),
                 fmt::format("{} not a valid drs file, skipping:\n{}", log::shown(path), error.message()),
                 error.cause()};
  }
  return record;
}

// For a path of 150 bytes the room reserved is 2 * 150 + 256 = 556 bytes; a longer document still
// fits, at the cost of a reallocation.
std::string solr_document(const Metadata& record, std::string_view dataset_name) {
  std::string json;
  // The document repeats the path and its components, plus about 200 bytes
  // of keys and time range: room for that avoids a reallocation.
  json.reserve(2 * record.path.size() + 256);
  record.append_solr_json(json, dataset_name);
  return json;
}

tl::expected<FileDocument, FileSkip> file_outcome(const Dataset& dataset, std::string_view path) {
  FileRecord record = file_record(dataset, path);
  if (record.skip) return tl::make_unexpected(std::move(*record.skip));
  FileDocument document{std::move(*record.metadata), {}};
  // Reads the metadata from the document, since the record's own was moved from just above.
  document.json = solr_document(document.metadata, dataset.name);
  return document;
}

}  // namespace tesmo::ingest
