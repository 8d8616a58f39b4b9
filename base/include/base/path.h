#pragma once
// The paths of the whole program: lexical normalisation, comparison by
// whole components, and joining. Paths are byte strings; nothing here
// consults the file system but current_dir() and absolute().

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"

namespace tesmo::path {

/// The working directory; fails when it cannot be read (it was removed,
/// or a directory above it cannot be searched).
tl::expected<std::string, OsError> current_dir();

/// Makes `path` absolute against the current directory and removes "." and
/// ".." components lexically (symbolic links are not resolved; repeated and
/// trailing separators disappear; "/.." stays "/"). Fails only when the
/// current directory cannot be read.
tl::expected<std::string, OsError> absolute(std::string_view path);

/// True when `root` is a prefix of `path` in whole components
/// ("/data/x" encloses "/data/x" and "/data/x/a", not "/data/xy").
bool encloses(std::string_view root, std::string_view path);

/// The remainder of `path` after `root`, compared by whole components (the
/// remainder starts at the first component after the root and may be empty),
/// or nullopt when `root` is not a prefix of `path`.
std::optional<std::string_view> strip_prefix(std::string_view root, std::string_view path);

/// True when `path` lies strictly below the directory `dir`, both absolute
/// and normalised (as absolute() makes them): "/a" has "/a/b" below it, not
/// "/a" or "/ab".
bool is_below(std::string_view dir, std::string_view path);

/// `path` without its trailing separators; "/" stays "/".
std::string_view without_trailing_separators(std::string_view path);

/// The last component of `path` ("c" for "/a/b/c"); `path` itself when it
/// holds no separator.
std::string_view file_name(std::string_view path);

/// The directory part of `path` ("/a/b" for "/a/b/c" and "/a/b/c/"; "/" for
/// "/a"); empty when there is none.
std::string_view parent_of(std::string_view path);

/// The components of a path: "/" for a leading root, then every name between
/// separators. Repeated separators and "." components are dropped, except a
/// "." that begins a relative path.
std::vector<std::string_view> path_components(std::string_view path);

/// Walks the components of a path as path_components() lists them, one at
/// a time and without the heap, with their positions in the text.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : path_(path) {}

  /// Next component, or nullopt at the end. `start` receives the offset of
  /// the component in the path text.
  std::optional<std::string_view> next(size_t& start);

 private:
  std::string_view path_;
  size_t pos_ = 0;
  bool first_ = true;
};

/// `relative` appended to `base` with one separator between them (none added
/// when `base` is empty or ends with one); an absolute `relative` replaces
/// `base`. Also a directory joined with the name of an entry in it.
std::string join(std::string_view base, std::string_view relative);
/// Turns `relative` into join(base, relative) in place, without a new
/// buffer when it has room for the base in front.
void prepend_root(std::string_view base, std::string& relative);

}  // namespace tesmo::path
