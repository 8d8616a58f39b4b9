#pragma once
// What an incremental walk found of the directories it met.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo::record {

/// What an incremental walk found of each directory below where it started:
/// read (it changed), unchanged (not read: nothing in it is gone), or an
/// unmounted file system (a mount point of the last run, now empty on its
/// parent's device). Read once the walk is over.
class SeenDirs {
 public:
  enum class Seen { Read, Unchanged, Unmounted };
  virtual ~SeenDirs() = default;
  /// Null for a directory the walk did not meet below a directory it read,
  /// below an unmounted file system, or outside where it started. Below an
  /// unchanged directory, nothing is gone whether the walk met a directory
  /// or not: Unchanged; and where the walk read every directory it met,
  /// Read. So the nearest directory at or above a file's for which this is
  /// not null says what may be gone of the file, as the nearest directory
  /// the walk met would.
  virtual std::optional<Seen> seen(std::string_view dir) const = 0;
  /// Whether any directory was read; none: nothing can be gone.
  virtual bool any_read() const = 0;
  /// The directories read (or found unmounted) below which everything that
  /// can be gone lies: those whose parent the walk did not read, none below
  /// another; empty when `walked` itself was read.
  virtual std::vector<std::string> read_tops(std::string_view walked) const = 0;
};

}  // namespace tesmo::record
