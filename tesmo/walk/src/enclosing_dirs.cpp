/*
 * Climbs from a walk's start to the root by cutting path text, and stats each parent for its
 * device and inode. The normalized spelling is climbed first, then the resolved path. Both climbs
 * fill one list, in which an identity already present is dropped, so the written spelling wins.
 */
#include "enclosing_dirs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/path.h"

namespace tesmo::walk {

namespace {

// The parent of `path` as written: "/a/b" gives "/a", "/a" gives "/"; a
// relative name without a slash, and "/" itself, have none (empty).
std::string_view written_parent(std::string_view path) {
  // Normalization keeps a final slash: uncut, "/a/b/" would yield "/a/b", the start itself, as its
  // own parent.
  path = path::without_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  if (slash == 0) return "/";
  return path::without_trailing_separators(path.substr(0, slash));
}

void add(std::vector<EnclosingDir>& dirs, std::string_view path) {
  const std::string text(path);
  struct stat st {};
  // stat follows links, so a parent that is a symbolic link is recorded with its target's
  // identity.
  if (::stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const auto dev = static_cast<uint64_t>(st.st_dev);
  const auto ino = static_cast<uint64_t>(st.st_ino);
  if (find_enclosing(dirs, dev, ino) != nullptr) return;
  dirs.push_back(EnclosingDir{text, dev, ino});
}

}  // namespace

std::vector<EnclosingDir> enclosing_dirs(const std::string& start) {
  std::vector<EnclosingDir> dirs;
  // Without "." and "..": the parent of "/a/b/.." is "/", not "/a/b".
  const std::string written = std::filesystem::path(start).lexically_normal().string();
  for (std::string_view parent = written_parent(written); !parent.empty();
       parent = written_parent(parent)) {
    add(dirs, parent);
  }
  // With a null buffer realpath allocates the result, hence std::free; on failure the written
  // parents alone are returned.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(start.c_str(), nullptr),
                                                         &std::free);
  if (real != nullptr) {
    for (std::string_view parent = written_parent(real.get()); !parent.empty();
         parent = written_parent(parent)) {
      add(dirs, parent);
    }
  }
  return dirs;
}

// The result points into `dirs` and is valid only while that vector is unchanged.
const EnclosingDir* find_enclosing(const std::vector<EnclosingDir>& dirs, uint64_t dev, uint64_t ino) {
  for (const EnclosingDir& dir : dirs) {
    if (dir.dev == dev && dir.ino == ino) return &dir;
  }
  return nullptr;
}

}  // namespace tesmo::walk
