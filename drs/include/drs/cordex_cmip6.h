#pragma once
// CORDEX-CMIP6 paths (regional downscaling of CMIP6 models).

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "drs/cmip6.h"
#include "drs/partial_date_time.h"

namespace drs {

struct InvalidCordexCmip6PathError {
  std::string text;
  /// "invalid cordex-cmip6 path: " + text
  std::string message() const;
};

/// A parsed CORDEX-CMIP6 path; texts are views into `path`. The file name's
/// components are checked for their shape but neither stored nor compared
/// with the directories; its time range never has a suffix.
struct CordexCmip6 {
  std::string_view path;
  std::string_view project_id;              // "CORDEX-CMIP6"
  std::optional<std::string_view> mip_era;  // "CMIP6", where the archive has that level
  std::string_view activity_id;
  std::string_view domain_id;
  std::string_view institution_id;
  std::string_view driving_source_id;
  std::string_view driving_experiment_id;
  VariantLabel driving_variant_label;
  std::string_view source_id;
  std::string_view version_realization;
  std::string_view frequency;  // as written: no vocabulary
  std::string_view variable_id;
  std::string_view version;  // with its "v"
  std::optional<FileTimeRange> time_range;

  static tl::expected<CordexCmip6, InvalidCordexCmip6PathError> from_path(std::string_view path);
};

}  // namespace drs
