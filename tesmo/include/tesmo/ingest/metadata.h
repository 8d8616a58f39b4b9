#pragma once
// One file's metadata record and its search document.

#include <drs/cmip5.h>
#include <drs/cordex.h>
#include <drs/partial_date_time.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tesmo::ingest {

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

  /// The ten text fields from project to variable joined with ".".
  std::string to_unversioned_identifier() const;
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
Metadata metadata_from_cordex(const ::drs::Cordex& record);

}  // namespace tesmo::ingest
