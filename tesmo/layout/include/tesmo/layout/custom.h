#pragma once
// Custom path layouts described in the dataset configuration.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <drs/partial_date_time.h>

#include "tesmo/layout/metadata.h"

namespace tesmo::layout {

/// Error of a "time" value of a custom layout, made by one constructor per kind.
class TimeRangeError {
 public:
  /// Either end is no date.
  static TimeRangeError unparsable() { return TimeRangeError(std::nullopt); }
  /// The value has `sections` "-"-separated sections instead of two.
  static TimeRangeError wrong_number_of_date_sections(size_t sections) {
    return TimeRangeError(sections);
  }

  /// "unable to parse given string as time range" or "incorrect number of
  /// date sections: has {sections}, expected 2".
  std::string message() const;

 private:
  explicit TimeRangeError(std::optional<size_t> sections) : sections_(sections) {}

  std::optional<size_t> sections_;  // the wrong number of sections; none when unparsable
};

/// Error of CustomLayout::metadata_from_path: one of the reasons below.
struct CustomError {
  /// The path has not one component per directory level plus the file name.
  struct WrongNumberOfPathParts {
    size_t has;
    size_t expected;
  };
  /// The file name's stem has not one "_"-separated piece per name the layout gives.
  struct WrongNumberOfFileNameParts {
    size_t has;
    size_t expected;
  };
  /// The path ends in "/", "." or "..".
  struct NoFileName {};
  /// The required names that nothing gave a value, in the order of the
  /// record's fields; never empty.
  struct MissingRequiredValues {
    std::vector<std::string> names;
  };
  /// The value of "time" is no time range.
  struct InvalidTimeRange {
    TimeRangeError error;
  };

  std::variant<WrongNumberOfPathParts, WrongNumberOfFileNameParts, NoFileName,
               MissingRequiredValues, InvalidTimeRange>
      reason;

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
  /// The directory levels whose names are none of the ten fields, "version"
  /// or "time", in layout order: parts of the dataset's identity
  /// (DatasetIdentity::levels).
  std::vector<std::string_view> levels;

  Metadata to_metadata() const;
};

class MetadataView;

/// A custom layout: immutable after construction, safe to read from any thread.
struct CustomLayout {
  std::vector<std::string> parts_dir;
  std::vector<std::string> parts_file_name;
  std::map<std::string, std::string> defaults;

  /// Reads one path: one component per directory level and then the file
  /// name, whose stem (without the text after its last dot) holds one
  /// "_"-separated piece per name of parts_file_name. A name's value is that
  /// of its last file-name piece, else of its last directory level, else its
  /// default. (Works out a CustomPlan for the one path: a reader of many
  /// keeps the plan.)
  tl::expected<Custom, CustomError> metadata_from_path(std::string_view relative_path) const;
  /// "ComponentConfig { parts_dir: [..], parts_file_name: [..], defaults: {..} }"
  std::string debug() const;
};

/// A custom layout worked out for reading paths: where each of the ten
/// fields, "version" and "time" take their value from, which names nothing
/// gives a value, which directory levels are parts of the identity. Views
/// into `layout`, which must outlive it. Immutable after construction, safe
/// to read from any thread.
class CustomPlan {
 public:
  explicit CustomPlan(const CustomLayout& layout);
  CustomPlan(const CustomPlan&) = delete;
  CustomPlan& operator=(const CustomPlan&) = delete;

  const CustomLayout& layout() const { return layout_; }

  /// Reads `relative_path` into `out` as CustomLayout::metadata_from_path()
  /// reads it (the same values, the same errors, checked in the same order),
  /// with the heap only for layouts of more than 32 directory levels or
  /// file-name pieces; `out` is left unspecified on failure.
  tl::expected<void, CustomError> read(std::string_view relative_path, MetadataView& out) const;

 private:
  // Where a value comes from: a directory level or a file-name piece (by
  // index), the layout's default, or nowhere.
  struct Source {
    enum class Kind : uint8_t { None, Dir, Piece, Default };
    Kind kind = Kind::None;
    uint32_t index = 0;          // Dir, Piece
    std::string_view text;       // Default
  };
  static constexpr std::size_t kVersion = 10;
  static constexpr std::size_t kTime = 11;

  const CustomLayout& layout_;
  std::array<Source, 12> sources_;  // the ten fields, "version", "time"
  std::vector<std::string> missing_;  // the fields without a source, in order
  std::vector<uint32_t> level_dirs_;  // the directory levels of the identity
  bool defaults_plain_ = true;  // the defaults used need no JSON escape
};

}  // namespace tesmo::layout
