/*
 * Works on slash-separated paths as text. Only the working directory is asked of the system, so
 * symbolic links are not followed and ".." is removed by spelling alone. The component cursor does
 * the splitting for path_components, absolute and the general case of strip_prefix, which
 * therefore treat repeated slashes and "." alike. Functions that return views point into the
 * caller's path, which must outlive them.
 */
#include "base/path.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesmo::path {


tl::expected<std::string, OsError> current_dir() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd wrote a terminated string into a larger buffer; cut the unused zeros off.
      buffer.resize(std::char_traits<char>::length(buffer.data()));
      return buffer;
    }
    if (errno != ERANGE) return tl::make_unexpected(OsError{errno});
    buffer.resize(buffer.size() * 2);
  }
}

// A leading "/" is a component of its own, and a "." counts only as the very first one: "a//b/./c"
// gives a, b, c, while "./a" gives "." and a. `start` is set only when a component is returned.
std::optional<std::string_view> ComponentCursor::next(size_t& start) {
  if (pos_ == 0 && !path_.empty() && path_[0] == '/') {
    pos_ = 1;
    start = 0;
    first_ = false;
    return path_.substr(0, 1);
  }
  while (pos_ < path_.size()) {
    while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
    if (pos_ >= path_.size()) break;
    const size_t begin = pos_;
    // The last name has no slash after it: find gives npos, which min turns into the end of the
    // path.
    pos_ = std::min(path_.find('/', pos_), path_.size());
    std::string_view name = path_.substr(begin, pos_ - begin);
    const bool leading = first_;
    first_ = false;
    if (name == "." && !leading) continue;
    start = begin;
    return name;
  }
  return std::nullopt;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  ComponentCursor cursor(path);
  size_t start = 0;
  while (auto c = cursor.next(start)) out.push_back(*c);
  return out;
}

std::string join(std::string_view base, std::string_view relative) {
  // An absolute second path replaces the base altogether.
  if (!relative.empty() && relative.front() == '/') return std::string(relative);
  std::string out;
  out.reserve(base.size() + 1 + relative.size());
  out.append(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

void prepend_root(std::string_view base, std::string& relative) {
  if (!relative.empty() && relative.front() == '/') return;
  const bool slash = !base.empty() && base.back() != '/';
  // Opens the whole gap with one shift, filled with slashes, then copies the base over it; the
  // last slash may remain as separator: "/a" and "b" go through "///b" to "/a/b". `base` must not
  // view `relative`, whose bytes move here.
  relative.insert(0, base.size() + (slash ? 1 : 0), '/');
  base.copy(relative.data(), base.size());
}

tl::expected<std::string, OsError> absolute(std::string_view path) {
  std::string full;
  if (!path.empty() && path.front() == '/') {
    full = std::string(path);
  } else {
    auto cwd = current_dir();
    if (!cwd) return tl::make_unexpected(cwd.error());
    full = join(*cwd, path);
  }

  std::string out;
  out.reserve(full.size());
  for (std::string_view c : path_components(full)) {
    if (c == "/") {
      out.clear();
      out.push_back('/');
    } else if (c == ".") {
      continue;
    } else if (c == "..") {
      // Drop the last pushed component; the root itself stays.
      const size_t slash = out.find_last_of('/');
      if (slash == std::string::npos) {
        out.clear();
      } else {
        // "/a/b" shrinks to "/a", but "/a" to "/", as its only slash is the root.
        out.resize(slash == 0 ? 1 : slash);
      }
    } else {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(c);
    }
  }
  return out;
}

std::optional<std::string_view> strip_prefix(std::string_view root, std::string_view path) {
  // The usual case, a root without a trailing separator and a path that goes
  // on below it with a name other than ".", needs no walk over the
  // components: equal bytes up to a separator are equal components.
  const size_t n = root.size();
  if (n != 0 && root.back() != '/' && path.size() > n + 1 && path[n] == '/' &&
      path[n + 1] != '/' && !(path[n + 1] == '.' && (path.size() == n + 2 || path[n + 2] == '/')) &&
      path.compare(0, n, root) == 0) {
    return path.substr(n + 1);
  }
  ComponentCursor root_cursor(root);
  ComponentCursor path_cursor(path);
  size_t root_start = 0;
  size_t path_start = 0;
  while (auto r = root_cursor.next(root_start)) {
    auto p = path_cursor.next(path_start);
    if (!p || *p != *r) return std::nullopt;
  }
  if (auto rest = path_cursor.next(path_start)) return path.substr(path_start);
  // Equal paths give an empty view, not nullopt, so a path encloses itself.
  return std::string_view();
}

bool encloses(std::string_view root, std::string_view path) {
  return strip_prefix(root, path).has_value();
}

bool is_below(std::string_view dir, std::string_view path) {
  // The root already ends in the separator that the general test looks for after `dir`.
  if (dir == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > dir.size() + 1 && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Without a slash, npos + 1 wraps to 0 and the whole path is the name; "a/" gives an empty one.
std::string_view file_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

std::string_view parent_of(std::string_view path) {
  path = without_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace tesmo::path
