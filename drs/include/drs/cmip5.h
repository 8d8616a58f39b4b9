#pragma once
// CMIP5 paths in the CMOR and ESGF directory layouts.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "drs/label_text.h"
#include "drs/partial_date_time.h"

namespace drs {

namespace cmip5 {

enum class Frequency { Yr, Mon, Day, Hr6, Hr3, Hr1, Subhr, Monclim, Fx };
enum class ModelingRealm { Atmos, Ocean, Land, Landice, Seaice, Aerosol, Atmoschem, Ocnbgchem };

/// Full Unicode lower-casing, then an exact match against the vocabulary;
/// the error is the lower-cased text.
tl::expected<Frequency, std::string> frequency_from_str(std::string_view text);
tl::expected<ModelingRealm, std::string> modeling_realm_from_str(std::string_view text);
/// The vocabulary word ("mon", "monclim", "atmos", ...).
std::string_view to_string(Frequency frequency);
std::string_view to_string(ModelingRealm realm);

}  // namespace cmip5

/// "r<realization>i<initialization>p<physics>".
struct EnsembleMember {
  uint32_t realization = 0;
  uint32_t initialization = 0;
  uint32_t physics = 0;
  /// Plain decimal, so leading zeros of the path are dropped.
  std::string to_string() const;
  /// to_string() formed in place.
  LabelText text() const { return {{'r', realization}, {'i', initialization}, {'p', physics}}; }
  bool operator==(const EnsembleMember&) const = default;
};

/// Geographical indicator "_g-..." of a CMIP5 file name; texts are views.
struct BoundingBox {
  std::optional<std::string_view> lat;  // "20S20N", the text after "lat"
  std::optional<std::string_view> lon;  // "0W90E", the text after "lon"
};
struct Region {
  std::string_view name;
};
struct GeographicalInfo {
  std::variant<BoundingBox, Region> area;
  std::optional<std::string_view> averaging;
};

struct InvalidCmorPathError {
  std::string text;  // the parser's message text
  /// "error parsing CMOR path: " + text
  std::string message() const;
};
struct InvalidEsgfPathError {
  std::string text;
  /// "error parsing ESGF path: " + text
  std::string message() const;
};

/// A parsed CMIP5 path. Every text is a view into `path`; the record must not
/// outlive the caller's path text.
struct Cmip5 {
  std::string_view path;
  std::string_view activity;
  std::string_view product;
  std::string_view institute;
  std::string_view model;
  std::string_view experiment;
  cmip5::Frequency frequency{};
  cmip5::ModelingRealm modeling_realm{};
  std::string_view variable;
  EnsembleMember ensemble;
  std::string_view mip_table;
  std::optional<std::string_view> version;  // ESGF only, with its "v"
  std::optional<FileTimeRange> time_range;
  std::optional<GeographicalInfo> geographical_info;

  static tl::expected<Cmip5, InvalidCmorPathError> from_cmor_path(std::string_view path);
  static tl::expected<Cmip5, InvalidEsgfPathError> from_esgf_path(std::string_view path);
};

}  // namespace drs
