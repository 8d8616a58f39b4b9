#pragma once
// What the ingest does with one regular file of a dataset: the document it
// sends, or the warning it logs when it skips the file. The ingest worker and
// `explain` share it, so that both say the same.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tesmo/layout/dataset.h"
#include "tesmo/layout/metadata.h"
#include "tesmo/layout/metadata_view.h"
#include "tesmo/layout/skip_reason.h"

namespace tesmo::layout {

/// A file the ingest sends to the files core.
struct SearchDocument {
  Metadata metadata;  // with the full path
  std::string json;   // the search document exactly as sent, one compact JSON object
};

/// A file the ingest skips.
struct FileSkip {
  SkipReason reason = SkipReason::InvalidDrsPath;
  /// The message of the warn line: "{path} not a valid drs file, has non UTF8
  /// characters in path:\n{path:?}" or "{path} not a valid drs file,
  /// skipping:\n{error}".
  std::string message;
  /// The value of the warn line's `cause` field (such as netCDF's own
  /// reason); empty when the line has none.
  std::string cause;
};

/// With AttributeFiles::CachedOnly: the file was not converted, because its
/// CMIP6 attributes would have to be read from it.
struct NotCached {};

/// What the ingest makes of a regular file: its record (with the full path),
/// how it skips the file, or nothing yet.
using FileRecord = std::variant<Metadata, FileSkip, NotCached>;

/// The record of a regular file at `path` (any bytes) inside the root of
/// `dataset`: the UTF-8 check, then Dataset::metadata_from_path (which reads
/// CMIP6 attributes through the process-wide cache). Logs nothing but the
/// trace line of a cache miss that opens a file. Safe to call from any thread.
FileRecord file_record(const Dataset& dataset, std::string_view path,
                       AttributeFiles files = AttributeFiles::Open);

/// What view_file() made of a regular file: `out` holds its record.
struct Viewed {};
/// What the ingest makes of a regular file with view_file(): its record in
/// the caller's MetadataView, how it skips the file, or nothing yet.
using FileView = std::variant<Viewed, FileSkip, NotCached>;

/// file_record() into `out`, a record that views `path` and `dataset` (see
/// MetadataView), so that the conversion copies no text: the UTF-8 check,
/// then Dataset::view_from_path. The same skips with the same messages.
/// Logs nothing but the trace line of a cache miss that opens a file. Safe
/// to call from any thread (each with its own `out`).
FileView view_file(const Dataset& dataset, std::string_view path, MetadataView& out,
                   AttributeFiles files = AttributeFiles::Open);

/// file_record(), then the document with the key "dataset" set to the
/// dataset's name.
tl::expected<SearchDocument, FileSkip> file_outcome(const Dataset& dataset, std::string_view path);

/// The search document of `record` in the dataset named `dataset_name`,
/// exactly as the ingest sends it.
std::string solr_document(const Metadata& record, std::string_view dataset_name);

/// The reason counted for a failure of Dataset::metadata_from_path.
SkipReason skip_reason_of(const MetadataError& error);

}  // namespace tesmo::layout
