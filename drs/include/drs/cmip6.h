#pragma once
// CMIP6 paths, and CMIP6Plus paths, which follow the CMIP6 templates under
// the era directory "CMIP6Plus".

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drs/label_text.h"
#include "drs/partial_date_time.h"

namespace drs {

/// "r<realization>i<initialization>p<physics>f<forcing>".
struct VariantLabel {
  uint32_t realization = 0;
  uint32_t initialization = 0;
  uint32_t physics = 0;
  uint32_t forcing = 0;
  /// Plain decimal, leading zeros dropped; the sub-experiment is not part of it.
  std::string to_string() const;
  /// to_string() formed in place.
  LabelText text() const {
    return {{'r', realization}, {'i', initialization}, {'p', physics}, {'f', forcing}};
  }
  bool operator==(const VariantLabel&) const = default;
};

struct MemberId {
  std::optional<std::string_view> subexperiment_id;  // "none" or "s" + 4 digits
  VariantLabel variant_label;
};

struct InvalidCmip6PathError {
  std::string text;
  /// "invalid cmip6 path: " + text
  std::string message() const;
};

struct InvalidCmip6PlusPathError {
  std::string text;
  /// "invalid cmip6plus path: " + text
  std::string message() const;
};

/// A parsed CMIP6 or CMIP6Plus path; texts are views into `path`.
struct Cmip6 {
  std::string_view path;
  std::string_view mip_era;  // directory 1: "CMIP6", or "CMIP6Plus"
  std::string_view activity_id;
  std::string_view institution_id;
  std::string_view source_id;
  std::string_view experiment_id;
  MemberId member_id;
  std::string_view table_id;
  std::string_view variable_id;
  std::string_view grid_label;
  std::string_view version;  // with its "v"
  std::optional<FileTimeRange> time_range;

  static tl::expected<Cmip6, InvalidCmip6PathError> from_path(std::string_view path);
  /// The same grammar with the era directory "CMIP6Plus" in place of "CMIP6".
  static tl::expected<Cmip6, InvalidCmip6PlusPathError> from_cmip6plus_path(
      std::string_view path);
};

}  // namespace drs
