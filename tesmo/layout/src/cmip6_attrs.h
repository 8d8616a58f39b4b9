#pragma once
// CMIP6, CMIP6Plus and CMIP7 metadata: the path record plus global
// attributes of the netCDF file ("frequency" and "realm" for CMIP6 and
// CMIP6Plus, read once per MIP table and variable; "realm" for CMIP7, read
// once per variable and branding suffix), through an AttributeCache.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <utility>

#include <drs/cmip6.h>
#include <drs/cmip7.h>

#include "tesmo/layout/metadata.h"
#include "tesmo/layout/metadata_view.h"

namespace tesmo::layout {

class AttributeCache;  // attribute_cache.h

/// The kind of a netCDF attribute value: its element type, and whether it
/// holds one element (a scalar) or several (an array).
struct AttrValueKind {
  enum class Element { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Str };
  Element element = Element::Str;
  bool array = false;
};

/// "u8", "i32", "f64", "str", ... for scalars; "Vec<i32>", "Vec<str>", ... for arrays.
std::string attrvalue_to_str(AttrValueKind kind);

/// Why the attributes of a CMIP6 file are not at hand, made by one
/// constructor per kind.
class ExtractMetadataError {
 public:
  enum class Kind { Netcdf, MissingAttribute, InvalidAttributeData, NotCached };

  /// A netCDF call failed; `description` is the library's text for it.
  static ExtractMetadataError netcdf(std::string description) {
    return ExtractMetadataError(Kind::Netcdf, std::move(description));
  }
  static ExtractMetadataError missing_attribute(std::string name) {
    return ExtractMetadataError(Kind::MissingAttribute, std::move(name));
  }
  /// The attribute `name` holds no single text; `found` is attrvalue_to_str
  /// of what it holds.
  static ExtractMetadataError invalid_attribute_data(std::string name, std::string found) {
    return ExtractMetadataError(Kind::InvalidAttributeData, std::move(name), std::move(found));
  }
  /// The cache had no entry and the file was not to be opened.
  static ExtractMetadataError not_cached() { return ExtractMetadataError(Kind::NotCached); }

  Kind kind() const { return kind_; }
  /// Netcdf: the library's description (not part of message()); else empty.
  const std::string& netcdf_error() const {
    static const std::string kNone;
    return kind_ == Kind::Netcdf ? text_ : kNone;
  }
  /// "error extracting necessary metadata from netcdf file",
  /// "missing attribute <name>",
  /// "invalid attribute data for <name> expected str found <found>",
  /// "attributes not cached".
  std::string message() const;

 private:
  explicit ExtractMetadataError(Kind kind, std::string text = {}, std::string found = {})
      : kind_(kind), text_(std::move(text)), found_(std::move(found)) {}

  Kind kind_;
  std::string text_;   // Netcdf: the description; the attribute kinds: the name
  std::string found_;  // InvalidAttributeData
};

/// Reads the global text attributes "frequency" and then "realm" of the
/// netCDF file at `path`, as stored (bytes that are not UTF-8 become U+FFFD;
/// a character attribute ends at its first NUL byte, the C terminator that
/// many writers store with the text).
/// Synchronous; every netCDF call holds the process-wide netCDF lock.
tl::expected<std::pair<std::string, std::string>, ExtractMetadataError> get_cmip6_attrs(
    const std::string& path);

/// Reads the global text attribute "realm" of the netCDF file at `path`, as
/// get_cmip6_attrs() reads it.
tl::expected<std::string, ExtractMetadataError> get_cmip7_realm(const std::string& path);

/// Fills `out` with the record of a CMIP6 or CMIP6Plus file whose path
/// `record.path` is relative to `root`; `out` is left unspecified on
/// failure. The project is the era. Frequency and realm come from `cache`
/// (the program's is AttributeCache::process()) keyed by the era, the MIP
/// table and the variable (`table_id`, `variable_id`); `out` views the
/// cache's entry, which stays where it is for the cache's lifetime, so `out`
/// must not outlive `cache`. On a miss the file at root/record.path is read
/// outside the cache's lock, and concurrent misses on one key wait for that
/// one read. Failures are not cached. Without `open_on_miss` a miss (or a
/// key still being read) opens nothing and is the error NotCached. Safe to
/// call from any thread.
tl::expected<void, ExtractMetadataError> view_cmip6(const ::drs::Cmip6& record,
                                                    std::string_view root, bool open_on_miss,
                                                    MetadataView& out, AttributeCache& cache);

/// view_cmip6() for a CMIP7 file: the project is "CMIP7", the frequency the
/// path's, the cmor_table the branding suffix, the ensemble the variant
/// label as written, the region and the grid label parts of the identity,
/// and the realm the file's "realm", cached under the key (`variable_id`,
/// `branding_suffix`), which never meets a CMIP6 key.
tl::expected<void, ExtractMetadataError> view_cmip7(const ::drs::Cmip7& record,
                                                    std::string_view root, bool open_on_miss,
                                                    MetadataView& out, AttributeCache& cache);

/// view_cmip6() and view_cmip7() into the owned record `out`, made by its
/// default constructor.
tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip6(const ::drs::Cmip6& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& out,
                                                                  AttributeCache& cache);
tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip7(const ::drs::Cmip7& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& out,
                                                                  AttributeCache& cache);

}  // namespace tesmo::layout
