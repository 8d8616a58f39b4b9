#pragma once
// Reading "drs_config.toml" and validating it into a Config.

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesmo/layout/dataset.h"

namespace tesmo::layout {

/// The "drs_format" value that names `kind` ("cmor", "cmip6", "custom").
std::string_view drs_format_name(Specification::Kind kind);

struct DatasetBuilder {
  std::string root_dir;
  Specification::Kind drs_format = Specification::Kind::Cmor;
  std::optional<std::vector<std::string>> parts_dir;
  std::optional<std::vector<std::string>> parts_file_name;
  std::optional<std::map<std::string, std::string>> defaults;
};

/// Error of ConfigBuilder::build(), made by one constructor per kind.
class BuildError {
 public:
  enum class Kind { MissingRequiredField, AbsolutePath, VerifyPathUtf8, UnfilledField };

  /// A custom dataset lacks the key `field`.
  static BuildError missing_required_field(std::string field) {
    return BuildError(Kind::MissingRequiredField, std::move(field));
  }
  /// A custom layout gives one of the ten required fields a value nowhere:
  /// not in parts_dir, not in parts_file_name, not in defaults, so that it
  /// would refuse every file. `text` names the dataset and the field.
  static BuildError unfilled_field(std::string text) {
    return BuildError(Kind::UnfilledField, std::move(text));
  }
  /// The root could not be made absolute; `os_error` is the OS error's text.
  static BuildError absolute_path(std::string os_error) {
    return BuildError(Kind::AbsolutePath, std::move(os_error));
  }
  /// The absolute root is not UTF-8; `conversion_error` says where.
  static BuildError verify_path_utf8(std::string conversion_error) {
    return BuildError(Kind::VerifyPathUtf8, std::move(conversion_error));
  }

  Kind kind() const { return kind_; }
  /// "`{field}` value is missing for custom format", "error converting
  /// relative root_dir to fully qualified: {os error}" or "root_dir is not
  /// valid UTF8".
  std::string message() const;
  /// The cause chain below this error (empty for MissingRequiredField and
  /// UnfilledField).
  std::vector<std::string> sources() const;

 private:
  BuildError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;  // MissingRequiredField: the key; else the cause
};

struct ConfigBuilder {
  /// Datasets in the order they stand in the file.
  std::vector<std::pair<std::string, DatasetBuilder>> datasets;

  /// What the reader accepts but that changes what a run does without a
  /// word: an unknown key in a dataset table (with the nearest known key),
  /// and site settings (a table named orbalis or tesmo, solr.* keys) that
  /// belong in orbalis.conf. Each: the one-based line and the text.
  struct Warning {
    std::size_t line = 0;
    std::string text;
  };

  /// Parses the TOML text with the dataset schema; the error is the reader's
  /// message, naming the offending key or listing the formats. When
  /// `warnings` is given, the warnings of a text that is TOML go there, in
  /// line order, also when the schema then refuses it (a misspelt key is
  /// often why).
  static tl::expected<ConfigBuilder, std::string> from_toml(std::string_view text,
                                                            std::vector<Warning>* warnings = nullptr);
  /// Validates into a Config; the first error ends the build.
  tl::expected<Config, BuildError> build() &&;
};

}  // namespace tesmo::layout
