#pragma once
// CMIP7 paths (the MIP-DRS7 directory and file-name templates).

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drs/partial_date_time.h"

namespace drs {

namespace cmip7 {

/// "r<n>i<n>p<n>f<n>", where the initialization index of a decadal
/// prediction is the year and month of its start and may be followed by one
/// lower-case letter ("r1i201001bp1f1"). Kept as written: `text` is a view
/// into the path, leading zeros and the letter included.
struct VariantLabel {
  std::string_view text;
  uint32_t realization = 0;
  uint32_t initialization = 0;
  std::optional<char> initialization_suffix;
  uint32_t physics = 0;
  uint32_t forcing = 0;
};

/// Where a dataset's relative paths begin: at the two fixed directories
/// "MIP-DRS7/CMIP7", or below them, at the activity, when the dataset root is
/// itself ".../MIP-DRS7/CMIP7".
enum class Start { DrsSpecs, Activity };

/// Start::Activity when the last two components of `root` are "MIP-DRS7" and
/// "CMIP7", else Start::DrsSpecs.
Start start_below(std::string_view root);

}  // namespace cmip7

struct InvalidCmip7PathError {
  std::string text;
  /// "invalid cmip7 path: " + text
  std::string message() const;
};

/// A parsed CMIP7 path; texts are views into `path`. The file name's
/// components are checked for their shape but neither stored nor compared
/// with the directories; its time range never has a suffix.
struct Cmip7 {
  std::string_view path;
  std::string_view activity_id;
  std::string_view institution_id;
  std::string_view source_id;
  std::string_view experiment_id;
  cmip7::VariantLabel variant_label;
  std::string_view region;
  std::string_view frequency;
  std::string_view variable_id;
  std::string_view branding_suffix;
  std::string_view grid_label;
  std::string_view version;  // with its "v"
  std::optional<FileTimeRange> time_range;

  static tl::expected<Cmip7, InvalidCmip7PathError> from_path(
      std::string_view path, cmip7::Start start = cmip7::Start::DrsSpecs);
};

}  // namespace drs
