/*
 * Walks a tree depth first on the calling thread, one result per next() call. A directory is
 * yielded first and remembered as pending; the following call has descend() check it for loops,
 * read its listing and push a frame. Entries then come from the top frame, and an empty frame is
 * popped to go on with its parent's.
 */
#include "reference_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/path.h"
#include "tesmo/layout/natural_order.h"

namespace tesmo::walk {

Walker::Walker(std::string start) : start_(std::move(start)) {}

std::optional<WalkError> Walker::descend(const std::string& path, dev_t dev, ino_t ino) {
  // The nearest ancestor in the walk, else a directory above the start.
  for (auto ancestor = stack_.rbegin(); ancestor != stack_.rend(); ++ancestor) {
    if (ancestor->dev == dev && ancestor->ino == ino) {
      return WalkError::loop(path, ancestor->path);
    }
  }
  // An empty stack means `path` is the start itself, which is not compared with the directories
  // above it.
  if (!stack_.empty()) {
    if (const EnclosingDir* above = find_enclosing(above_, dev, ino)) {
      return WalkError::loop(path, above->path);
    }
  }

  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return WalkError::listing(path, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // close() may overwrite errno, and the descriptor is still ours because fdopendir() failed.
    const int err = errno;
    ::close(fd);
    return WalkError::listing(path, err);
  }

  Frame frame{path, dev, ino, {}};
  int read_error = 0;
  for (;;) {
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      read_error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    frame.children.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  // A listing that broke off is dropped whole: no frame is pushed, so none of its entries are
  // visited.
  if (read_error != 0) return WalkError::listing(path, read_error);

  // Natural order ("v9" before "v10"), which is byte order for names
  // without digits. The vector is consumed from the back, so ascending order
  // here means descending order of the visit.
  std::sort(frame.children.begin(), frame.children.end(),
            [](const Child& a, const Child& b) { return layout::natural_compare(a.name, b.name) < 0; });
  stack_.push_back(std::move(frame));
  return std::nullopt;
}

std::optional<WalkResult> Walker::next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    if (::stat(start_.c_str(), &st) != 0) return WalkError::io(start_, errno);
    if (S_ISDIR(st.st_mode)) {
      above_ = enclosing_dirs(start_);
      pending_dir_ = start_;
      pending_dev_ = st.st_dev;
      pending_ino_ = st.st_ino;
      return WalkEntry{start_, false};
    }
    return WalkEntry{start_, S_ISREG(st.st_mode)};
  }

  if (pending_dir_) {
    const std::string dir = std::move(*pending_dir_);
    // Cleared before descending, so a directory that fails gives one error and the next call moves
    // on to its sibling.
    pending_dir_.reset();
    if (auto error = descend(dir, pending_dev_, pending_ino_)) return std::move(*error);
  }

  while (!stack_.empty()) {
    Frame& top = stack_.back();
    // A frame emptied by its last child stays until a later pass, so it still counts as an
    // ancestor when that child is descended into.
    if (top.children.empty()) {
      stack_.pop_back();
      continue;
    }
    Child child = std::move(top.children.back());
    top.children.pop_back();
    std::string path = path::join(top.path, child.name);
    // PATH_MAX counts the terminating null, so a path of exactly that many bytes is already too
    // long. Checking before the type covers regular files too, which are never passed to stat.
    if (path.size() >= PATH_MAX) return WalkError::io(std::move(path), ENAMETOOLONG);

    if (child.type == DT_REG) return WalkEntry{std::move(path), true};
    if (child.type != DT_DIR && child.type != DT_LNK && child.type != DT_UNKNOWN) {
      return WalkEntry{std::move(path), false};  // fifo, socket, device
    }

    // Symbolic links are followed; directories need their identity for the
    // loop check before their contents are read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return WalkError::io(std::move(path), errno);
    if (S_ISDIR(st.st_mode)) {
      pending_dir_ = path;
      pending_dev_ = st.st_dev;
      pending_ino_ = st.st_ino;
      return WalkEntry{std::move(path), false};
    }
    return WalkEntry{std::move(path), S_ISREG(st.st_mode)};
  }
  return std::nullopt;
}

}  // namespace tesmo::walk
