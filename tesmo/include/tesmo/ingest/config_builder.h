#pragma once
// Reading "drs_config.toml" and validating it into a Config.

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesmo/ingest/dataset.h"

namespace tesmo::ingest {

enum class Format { Cmor, Cmip5, Cmip6, Cordex, Custom };

struct DatasetBuilder {
  std::string root_dir;
  Format drs_format = Format::Cmor;
  std::optional<std::vector<std::string>> parts_dir;
  std::optional<std::vector<std::string>> parts_file_name;
  std::optional<std::map<std::string, std::string>> defaults;
};

struct BuildError {
  enum class Kind { MissingRequiredField, AbsolutePath, VerifyPathUtf8 };
  Kind kind = Kind::MissingRequiredField;
  std::string field;     // MissingRequiredField: the key
  std::string source;    // AbsolutePath: the OS error text; VerifyPathUtf8: the conversion error
  std::string message() const;
  /// The cause chain below this error (empty for MissingRequiredField).
  std::vector<std::string> sources() const;
};

struct ConfigBuilder {
  /// Datasets in the order they stand in the file.
  std::vector<std::pair<std::string, DatasetBuilder>> datasets;

  /// Parses the TOML text with the dataset schema; the error is the reader's
  /// message, naming the offending key or listing the five formats.
  static tl::expected<ConfigBuilder, std::string> from_toml(std::string_view text);
  /// Validates into a Config; the first error ends the build.
  tl::expected<Config, BuildError> build() &&;
};

}  // namespace tesmo::ingest
