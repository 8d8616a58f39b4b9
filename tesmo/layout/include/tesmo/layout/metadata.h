#pragma once
// One file's metadata record and its search document.

#include <drs/cmip5.h>
#include <drs/cordex.h>
#include <drs/cordex_cmip6.h>
#include <drs/partial_date_time.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesmo::layout {

struct TimeRange {
  ::drs::PartialDateTime start;
  ::drs::PartialDateTime end;

  /// "[" start " TO " end "]", each end by partialdatetime_to_solr_str.
  std::string to_solr_string() const;
  /// True when the search index can store the range: months 1 to 12, days 1
  /// to 31, hours up to 24, minutes and seconds up to 59, and the start not
  /// after the end, compared over the leading components both ends have.
  /// Only the components that to_solr_string() writes are looked at.
  bool is_valid_date_range() const;
  bool operator==(const TimeRange&) const = default;
};

/// Year zero-padded to four characters (sign counted), then "-MM", "-DD",
/// "Thh", ":mm", ":ss" while the components are present.
std::string partialdatetime_to_solr_str(const ::drs::PartialDateTime& dt);
/// Appends partialdatetime_to_solr_str(dt) to `out`.
void append_partialdatetime_solr_str(std::string& out, const ::drs::PartialDateTime& dt);

/// What tells a dataset apart besides the ten text fields of its search
/// document, read from the directory levels of its path. The document does
/// not carry these parts (sites' schemas fix its fields), so whoever needs the
/// identity of a stored document derives them from its path again
/// (Specification::identity_of_path).
struct DatasetIdentity {
  /// CMIP6 and CMIP6Plus: the whole member identifier when it has a
  /// sub-experiment ("s1960-r1i1p1f1"); it takes the ensemble's place.
  /// Empty: the ensemble.
  std::string member;
  /// CMIP7: the region ("glb"), a part of its own after the variable; empty
  /// for the other layouts.
  std::string region;
  /// CMIP6, CMIP6Plus and CMIP7: the grid label, a part of its own after the
  /// variable and the region; empty for the other layouts.
  std::string grid_label;
  /// Further directory levels after the grid label, each a part of its own,
  /// in layout order: the CORDEX product, the CORDEX-CMIP6 activity, a custom
  /// layout's levels outside the ten fields.
  std::vector<std::string> levels;
  bool operator==(const DatasetIdentity&) const = default;
};

/// The revision of what a run sends and how it tells datasets apart (the
/// identity of "latest" and the documents). Raised with every change to
/// either, so that a record of an earlier run made by another revision is
/// never taken for an unchanged archive.
inline constexpr unsigned kSendRevision = 3;

/// The names of the ten identity fields, in the order of the record (also
/// the names a custom layout must give a value).
inline constexpr std::array<std::string_view, 10> kIdentityFieldNames = {
    "project",        "product", "institute",  "model",    "experiment",
    "time_frequency", "realm",   "cmor_table", "ensemble", "variable"};

/// The ten identity fields of a document in their order: project, product,
/// institute, model, experiment, time_frequency, realm, cmor_table, ensemble,
/// variable.
using IdentityFields = std::array<std::string_view, 10>;

/// The unversioned identifier of a dataset as a reader sees it (`explain`
/// shows it): the ten fields joined with ".", the CMIP6 member identifier in
/// place of the ensemble where it has one, then "." and the region where
/// there is one, "." and the grid label where there is one, then "." and each
/// further level. Parts that hold a "." run together in it (model "ERA5.1"
/// and experiment "hist" read like model "ERA5" and experiment "1.hist"), so
/// no decision compares it: they compare identity_key().
std::string unversioned_identifier(const IdentityFields& fields, const DatasetIdentity& identity);

/// The dataset identity as one text that two identities share exactly when
/// all their parts are equal: the ten fields (the member in the ensemble's
/// place), the region and the grid label (also where they are empty) and the
/// further levels, each written as its length in decimal, ":" and the part.
/// Every decision of "same dataset, other version" compares it: the
/// latest-version map, the removal of superseded versions, pruning's
/// restoring of older versions and the catalogue's `latest`.
std::string identity_key(const IdentityFields& fields, const DatasetIdentity& identity);

/// A 128-bit digest (XXH3-128) of an identity_key() text, which stands in for
/// the identity where identities are counted in millions: the latest-version
/// map keeps nothing else. Among n distinct identities the chance that two
/// share a digest is at most n^2 / 2^129, about 1.5e-25 for ten million.
struct IdentityDigest {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const IdentityDigest&) const = default;
};

/// The digest of the identity whose identity_key() is `key`.
IdentityDigest identity_digest(std::string_view key);
/// identity_digest(identity_key(fields, identity)), the key's text streamed
/// into the digest without being kept.
IdentityDigest identity_digest(const IdentityFields& fields, const DatasetIdentity& identity);

/// The catalogue's group of a dataset version: the dataset's name, the parts
/// of the identifier without the variable (which the catalogue aggregates)
/// and, where there is one, the version, joined with "."; never empty. A part
/// that holds a "." or a "%" is written with each "%" as "%25" and each "."
/// as "%2E" (the other parts as they are), so that the parts can be read back
/// by splitting at "." and two dataset versions never share a group.
std::string catalog_group(std::string_view dataset_name, const IdentityFields& fields,
                          const DatasetIdentity& identity,
                          const std::optional<std::string_view>& version);

/// A plain value, owned by whoever converted the file. A worker serialises
/// each record once into its search document; that text is what goes into
/// the files batch and, for the latest version, into the latest batch too.
struct Metadata {
  std::string path;
  std::string project;
  std::string product;
  std::string institute;
  std::string model;
  std::string experiment;
  std::string time_frequency;
  std::string realm;
  std::string cmor_table;
  std::string ensemble;
  std::string variable;
  std::optional<std::string> version;
  std::optional<TimeRange> time_range;
  DatasetIdentity identity;  // not part of the document

  /// The ten text fields from project to variable.
  IdentityFields identity_fields() const;
  /// unversioned_identifier() of the record.
  std::string to_unversioned_identifier() const;
  /// identity_key() of the record.
  std::string to_identity_key() const;
  /// identity_digest() of the record.
  IdentityDigest to_identity_digest() const;
  /// The search document: twelve keys, "version" only when present.
  std::unordered_map<std::string, std::string> to_solr_map() const;
  /// Appends the search document as one compact JSON object to `out`, with
  /// the extra key "dataset" set to `dataset_name`. The members are exactly
  /// those of to_solr_map() plus "dataset".
  void append_solr_json(std::string& out, std::string_view dataset_name) const;
};

/// Converts a parsed CMIP5 record (CMOR or ESGF layout). The path stays as the
/// record holds it (relative to the dataset root); the time-range suffix and
/// the geographical information are not carried.
Metadata metadata_from_cmip5(const ::drs::Cmip5& record);

/// Converts a parsed CORDEX record: the product is the domain, the model is
/// "driving_model-rcm_name-rcm_version", realm and cmor_table are "atmos".
/// The product ("output"), which the document does not carry, is a level of
/// the identity.
Metadata metadata_from_cordex(const ::drs::Cordex& record);

/// Converts a parsed CORDEX-CMIP6 record as a CORDEX record is converted:
/// the product is the domain, the model is
/// "driving_source_id-source_id-version_realization", the experiment the
/// driving experiment, the ensemble the driving variant label, realm and
/// cmor_table are "atmos"; the frequency is kept as the path writes it. The
/// activity ("DD"), which the document does not carry, is a level of the
/// identity.
Metadata metadata_from_cordex_cmip6(const ::drs::CordexCmip6& record);

}  // namespace tesmo::layout
