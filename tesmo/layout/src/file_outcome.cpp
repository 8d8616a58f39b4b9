/*
 * Turns a file's path into a search document, or into the reason the file is skipped. file_outcome
 * asks file_record for an owned record; that one has view_file read the path into a MetadataView
 * on its stack and copies the view out. solr_document then writes the record as JSON. A path whose
 * metadata is not cached is an outcome of its own in view_file and file_record, distinct from a
 * skip.
 */
#include "tesmo/layout/file_outcome.h"

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/text.h"

namespace tesmo::layout {

// The kinds that share InvalidDrsPath are listed instead of left to a default, so a compiler can
// warn when a new kind is not handled.
SkipReason skip_reason_of(const MetadataError& error) {
  switch (error.kind()) {
    case MetadataError::Kind::NonUtf8Path: return SkipReason::NonUtf8Path;
    case MetadataError::Kind::InvalidTimeRange: return SkipReason::InvalidTimeRange;
    case MetadataError::Kind::ExtractMetadata: return SkipReason::NetcdfAttributes;
    case MetadataError::Kind::PrefixMismatch:
    case MetadataError::Kind::CmorPath:
    case MetadataError::Kind::EsgfPath:
    case MetadataError::Kind::Cmip6Path:
    case MetadataError::Kind::Cmip6PlusPath:
    case MetadataError::Kind::Cmip7Path:
    case MetadataError::Kind::CordexPath:
    case MetadataError::Kind::CordexCmip6Path:
    case MetadataError::Kind::CustomLayout:
    case MetadataError::Kind::NotCached: break;
  }
  return SkipReason::InvalidDrsPath;
}

// Read `out` only after Viewed: a path that is not UTF-8 returns before anything is written to it.
FileView view_file(const Dataset& dataset, std::string_view path, MetadataView& out,
                   AttributeFiles files) {
  // Plain ASCII, which most paths are, is valid UTF-8 without a second look,
  // and needs no escape in the document either.
  const bool plain = json::is_plain_ascii(path);
  if (!plain && !text::is_utf8(path)) {
    return FileSkip{SkipReason::NonUtf8Path,
                    fmt::format("{} not a valid drs file, has non UTF8 characters in path:\n{}",
                                log::record_text(text::lossy_utf8(path)), text::debug_quoted(path)),
                    {}};
  }
  auto viewed = dataset.view_from_path(path, out, files);
  if (viewed) {
    // The root's components are those the path begins with.
    if (plain) out.set_path_plain();
    return Viewed{};
  }
  const MetadataError& error = viewed.error();
  // Must come before skip_reason_of, which would turn NotCached into InvalidDrsPath.
  if (error.kind() == MetadataError::Kind::NotCached) return NotCached{};
  return FileSkip{skip_reason_of(error),
                  fmt::format("{} not a valid drs file, skipping:\n{}", log::record_text(path),
                              error.message()),
                  error.cause()};
}

FileRecord file_record(const Dataset& dataset, std::string_view path, AttributeFiles files) {
  MetadataView view;
  FileView viewed = view_file(dataset, path, view, files);
  if (std::holds_alternative<Viewed>(viewed)) return view.to_metadata();
  if (auto* skip = std::get_if<FileSkip>(&viewed)) return std::move(*skip);
  return NotCached{};
}

// The reservation is no limit: a path of 150 bytes reserves 556, and a longer document makes the
// string grow.
std::string solr_document(const Metadata& record, std::string_view dataset_name) {
  std::string json;
  // The document repeats the path and its components, plus about 200 bytes
  // of keys and time range: room for that avoids a reallocation.
  json.reserve(2 * record.path.size() + 256);
  record.append_solr_json(json, dataset_name);
  return json;
}

tl::expected<SearchDocument, FileSkip> file_outcome(const Dataset& dataset, std::string_view path) {
  FileRecord record = file_record(dataset, path);
  if (auto* skip = std::get_if<FileSkip>(&record)) return tl::make_unexpected(std::move(*skip));
  SearchDocument document{std::move(std::get<Metadata>(record)), {}};
  // Reads document.metadata because `record` has been moved from by now.
  document.json = solr_document(document.metadata, dataset.name);
  return document;
}

}  // namespace tesmo::layout
