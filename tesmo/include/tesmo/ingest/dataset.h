#pragma once
// Validated dataset configuration and the path-to-metadata dispatch.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/ingest/custom.h"
#include "tesmo/ingest/metadata.h"

namespace tesmo::ingest {

/// Error of the path-to-metadata operations. The wrapping kinds are
/// transparent: `text` holds the inner error's message and message() shows
/// it unchanged.
struct MetadataError {
  enum class Kind {
    AbsolutePath,      // "error getting absolute path: " + text
    InvalidDrsFile,    // "Not a valid DRS file: " + text
    PrefixMismatch,    // "Incorrect prefix for dataset: prefix not found"
    NonUtf8Path,       // "path is not utf-8"
    InvalidTimeRange,  // "time range is not a valid date range: " + text
    ExtractMetadata,   // transparent
    CmorPath,          // transparent
    EsgfPath,          // transparent
    Cmip6Path,         // transparent
    CordexPath,        // transparent
    CustomLayout,      // transparent
    NotCached,         // "attributes not cached": only with AttributeFiles::CachedOnly
  };
  Kind kind = Kind::PrefixMismatch;
  std::string text;
  /// ExtractMetadata from a netCDF failure: the library's own description
  /// ("NetCDF: Unknown file format"), which message() leaves out; else empty.
  std::string cause;
  std::string message() const;
};

/// Whether a CMIP6 file whose attributes are not cached yet is opened to read
/// them (Open), or the conversion stops with `MetadataError::Kind::NotCached`
/// (CachedOnly), so that a caller may convert paths ahead, out of order, and
/// leave the files that fill the cache to their turn.
enum class AttributeFiles { Open, CachedOnly };

/// The DRS flavour of a dataset.
struct Specification {
  enum class Kind { Cmor, Cmip5, Cmip6, Cordex, Custom };
  Kind kind = Kind::Cmor;
  std::optional<CustomLayout> custom;  // set for Kind::Custom only

  /// Parses a path relative to `root`; the returned record's path is still relative.
  tl::expected<Metadata, MetadataError> metadata_from_path(
      std::string_view root, std::string_view relative_path,
      AttributeFiles files = AttributeFiles::Open) const;
  /// "Cmor", ..., or "Custom(ComponentConfig { ... })".
  std::string debug() const;
};

/// Immutable after the build; shared read-only by all workers.
struct Dataset {
  std::string name;
  std::string root_dir;  // absolute, normalised
  Specification drs_format;

  const std::string& root() const { return root_dir; }
  /// `path` must be UTF-8 and lie inside the root (checked by whole
  /// components). The returned record carries the full path.
  tl::expected<Metadata, MetadataError> metadata_from_path(
      std::string_view path, AttributeFiles files = AttributeFiles::Open) const;
  /// "Dataset { name: \"..\", root_dir: \"..\", drs_format: .. }"
  std::string debug() const;
};

struct Config {
  std::vector<Dataset> datasets;  // in the order of the configuration file
};

}  // namespace tesmo::ingest
