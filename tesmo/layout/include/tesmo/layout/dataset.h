#pragma once
// Validated dataset configuration and the path-to-metadata dispatch.

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesmo/layout/custom.h"
#include "tesmo/layout/metadata.h"
#include "tesmo/layout/metadata_view.h"

namespace tesmo::layout {

/// Error of the path-to-metadata operations, made by one constructor per
/// kind. The kinds that wrap another module's error are transparent:
/// message() is that error's message unchanged.
class MetadataError {
 public:
  enum class Kind {
    PrefixMismatch,    // "Incorrect prefix for dataset: prefix not found"
    NonUtf8Path,       // "path is not utf-8"
    InvalidTimeRange,  // "time range is not a valid date range: " + the range
    NotCached,         // "attributes not cached": only with AttributeFiles::CachedOnly
    ExtractMetadata,   // transparent: the file's attributes (CMIP6, CMIP7) could not be read
    // Transparent: the grammar of the dataset's layout refused the path.
    CmorPath,
    EsgfPath,
    Cmip6Path,
    Cmip6PlusPath,
    Cmip7Path,
    CordexPath,
    CordexCmip6Path,
    CustomLayout,
  };

  static MetadataError prefix_mismatch() { return MetadataError(Kind::PrefixMismatch); }
  static MetadataError non_utf8_path() { return MetadataError(Kind::NonUtf8Path); }
  /// `range` is the range as the search document writes it.
  static MetadataError invalid_time_range(std::string range) {
    return MetadataError(Kind::InvalidTimeRange, std::move(range));
  }
  static MetadataError not_cached() { return MetadataError(Kind::NotCached); }
  /// `cause` is the netCDF library's own description of a netCDF failure
  /// ("NetCDF: Unknown file format"), or empty.
  static MetadataError extract_metadata(std::string message, std::string cause) {
    return MetadataError(Kind::ExtractMetadata, std::move(message), std::move(cause));
  }
  /// The layout's grammar refused the path; `message` is its error's message.
  static MetadataError cmor_path(std::string message) {
    return MetadataError(Kind::CmorPath, std::move(message));
  }
  static MetadataError esgf_path(std::string message) {
    return MetadataError(Kind::EsgfPath, std::move(message));
  }
  static MetadataError cmip6_path(std::string message) {
    return MetadataError(Kind::Cmip6Path, std::move(message));
  }
  static MetadataError cmip6plus_path(std::string message) {
    return MetadataError(Kind::Cmip6PlusPath, std::move(message));
  }
  static MetadataError cmip7_path(std::string message) {
    return MetadataError(Kind::Cmip7Path, std::move(message));
  }
  static MetadataError cordex_path(std::string message) {
    return MetadataError(Kind::CordexPath, std::move(message));
  }
  static MetadataError cordex_cmip6_path(std::string message) {
    return MetadataError(Kind::CordexCmip6Path, std::move(message));
  }
  static MetadataError custom_layout(std::string message) {
    return MetadataError(Kind::CustomLayout, std::move(message));
  }

  Kind kind() const { return kind_; }
  /// ExtractMetadata from a netCDF failure: the library's description, which
  /// message() leaves out; else empty.
  const std::string& cause() const { return cause_; }
  std::string message() const;

 private:
  explicit MetadataError(Kind kind, std::string text = {}, std::string cause = {})
      : kind_(kind), text_(std::move(text)), cause_(std::move(cause)) {}

  Kind kind_;
  std::string text_;  // InvalidTimeRange: the range; transparent kinds: the message
  std::string cause_;
};

/// Whether a file whose attributes are not cached yet (CMIP6, CMIP6Plus,
/// CMIP7) is opened to read
/// them (Open), or the conversion stops with `MetadataError::Kind::NotCached`
/// (CachedOnly), so that a caller may convert paths ahead, out of order, and
/// leave the files that fill the cache to their turn.
enum class AttributeFiles { Open, CachedOnly };

/// The DRS flavour of a dataset: one of the fixed layouts, or a custom
/// layout with its description, which only Kind::Custom has. Immutable once
/// made; safe to read from any thread.
class Specification {
 public:
  /// The format a dataset's "drs_format" names.
  enum class Kind { Cmor, Cmip5, Cmip6, Cmip6Plus, Cmip7, Cordex, CordexCmip6, Custom };

  Specification() : Specification(Kind::Cmor) {}
  /// The layout of `kind`; for Kind::Custom the empty custom layout, which
  /// refuses every path.
  explicit Specification(Kind kind);
  explicit Specification(CustomLayout layout);

  Kind kind() const { return kind_; }
  /// The custom layout of Kind::Custom; null for the other kinds.
  const CustomLayout* custom() const;

  /// Parses a path relative to `root`; the returned record's path is still
  /// relative. (A CMIP7 root at ".../MIP-DRS7/CMIP7" makes the paths below
  /// it start at the activity.)
  tl::expected<Metadata, MetadataError> metadata_from_path(
      std::string_view root, std::string_view relative_path,
      AttributeFiles files = AttributeFiles::Open) const;
  /// metadata_from_path() into a record that views `relative_path` (and this
  /// specification, which must outlive it); the record has no root. `out` is
  /// left unspecified on failure.
  tl::expected<void, MetadataError> view_from_path(std::string_view root,
                                                   std::string_view relative_path,
                                                   MetadataView& out,
                                                   AttributeFiles files = AttributeFiles::Open) const;
  /// The identity parts of the dataset of a file at `relative_path` below
  /// `root`, from the layout's grammar alone (no file is opened); nullopt
  /// when the grammar refuses the path.
  std::optional<DatasetIdentity> identity_of_path(std::string_view root,
                                                  std::string_view relative_path) const;
  /// "Cmor", "Cmip6Plus", "CordexCmip6", ..., or "Custom(ComponentConfig { ... })".
  std::string debug() const;

 private:
  // A custom layout and its plan, which views it; shared by the copies of
  // a specification.
  struct CustomFormat;

  Kind kind_;
  std::shared_ptr<const CustomFormat> custom_;  // exactly for Kind::Custom
};

/// A plain value: each dataset's task of a run works on a copy of its own
/// (and its report carries one). The const functions are safe to call from
/// any thread at once.
struct Dataset {
  std::string name;
  std::string root_dir;  // absolute, normalised
  Specification drs_format;

  const std::string& root() const { return root_dir; }
  /// `path` must be UTF-8 and lie inside the root (checked by whole
  /// components). The returned record carries the full path.
  tl::expected<Metadata, MetadataError> metadata_from_path(
      std::string_view path, AttributeFiles files = AttributeFiles::Open) const;
  /// metadata_from_path() into a record that views `path` and this dataset
  /// (both must outlive it; see MetadataView), with the root set; `out` is
  /// left unspecified on failure. Takes the heap only where MetadataView
  /// says (texts too long for the record itself).
  tl::expected<void, MetadataError> view_from_path(
      std::string_view path, MetadataView& out, AttributeFiles files = AttributeFiles::Open) const;
  /// The identity parts of the dataset of the file at `path` (inside the
  /// root), from the path alone; nullopt when the layout refuses it.
  std::optional<DatasetIdentity> identity_of_path(std::string_view path) const;
  /// The identity_key() of a stored document: its ten identity fields with
  /// the parts that its path gives; nullopt when the layout refuses the path
  /// (such a document is left alone).
  std::optional<std::string> stored_identity_key(std::string_view path,
                                                 const IdentityFields& fields) const;
  /// "Dataset { name: \"..\", root_dir: \"..\", drs_format: .. }"
  std::string debug() const;
};

/// A plain value. Reading it from several threads at once is safe; it must
/// not change while a run reads it. `ingest()` and `catalog()` read it on
/// the calling thread only and hand each dataset's task a copy of its Dataset.
struct Config {
  std::vector<Dataset> datasets;  // in the order of the configuration file
};

}  // namespace tesmo::layout
