#pragma once
// Custom path layouts described in the dataset configuration.

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <drs/partial_date_time.h>

#include "tesmo/ingest/metadata.h"

namespace tesmo::ingest {

/// Error of a "time" value of a custom layout.
struct TimeRangeError {
  enum class Kind { Unparsable, WrongNumberOfDateSections };
  Kind kind = Kind::Unparsable;
  size_t has = 0;
  size_t expected = 2;
  std::string message() const;
};

/// Error of CustomLayout::metadata_from_path.
struct CustomError {
  enum class Kind { WrongNumberOfPathParts, WrongNumberOfFileNameParts, NoFileName,
                    MissingRequiredValues, InvalidTimeRange };
  Kind kind = Kind::NoFileName;
  size_t has = 0;
  size_t expected = 0;
  std::vector<std::string> missing;   // MissingRequiredValues
  TimeRangeError time_range_error;    // InvalidTimeRange
  std::string message() const;
};

/// The result of reading one path with a custom layout; texts borrow from the
/// path and the configuration.
struct Custom {
  std::string_view path;
  std::string_view project, product, institute, model, experiment, time_frequency, realm,
      cmor_table, ensemble, variable;
  std::optional<std::string_view> version;
  std::optional<TimeRange> time_range;

  Metadata to_metadata() const;
};

/// A custom layout: immutable after construction, safe to read from any thread.
struct CustomLayout {
  std::vector<std::string> parts_dir;
  std::vector<std::string> parts_file_name;
  std::map<std::string, std::string> defaults;

  tl::expected<Custom, CustomError> metadata_from_path(std::string_view relative_path) const;
  /// "ComponentConfig { parts_dir: [..], parts_file_name: [..], defaults: {..} }"
  std::string debug() const;
};

}  // namespace tesmo::ingest
