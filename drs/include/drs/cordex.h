#pragma once
// CORDEX paths.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "drs/cmip5.h"
#include "drs/partial_date_time.h"

namespace drs {

namespace cordex {

enum class Frequency { Hr1, Hr3, Hr6, Day, Mon, Sem, Fx };

/// Full Unicode lower-casing, then an exact match; the error is the lower-cased text.
tl::expected<Frequency, std::string> frequency_from_str(std::string_view text);
/// "1hr", "3hr", "6hr", "day", "mon", "sem", "fx".
std::string_view to_string(Frequency frequency);

}  // namespace cordex

struct InvalidCordexPathError {
  std::string text;
  /// "error parsing CORDEX path: " + text
  std::string message() const;
};

/// A parsed CORDEX path; texts are views into `path`. `time_range` never has a suffix.
struct Cordex {
  std::string_view path;
  std::string_view activity;
  std::string_view product;
  std::string_view domain;
  std::string_view institution;
  std::string_view driving_model;
  std::string_view experiment;
  EnsembleMember ensemble;
  std::string_view rcm_name;
  std::string_view rcm_version;
  cordex::Frequency frequency{};
  std::string_view variable;
  std::optional<std::string_view> version;
  std::optional<FileTimeRange> time_range;

  static tl::expected<Cordex, InvalidCordexPathError> from_path(std::string_view path);
};

}  // namespace drs
