/*
 * Creates a uniquely named directory, hands out paths below it, and deletes the tree when the
 * object goes.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tesmo-test-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave unreadable directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a directory only when incremented, so adding the owner bits first lets
    // the walk descend into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::sub(std::string_view relative) const {
  // Plain concatenation keeps "/x" below path_, where fs::path's operator/ would drop path_ for an
  // absolute operand.
  return path_ + "/" + std::string(relative);
}

std::string TempDir::write(std::string_view relative, std::string_view content) const {
  fs::path p = sub(relative);
  fs::create_directories(p.parent_path());
  // An existing file is truncated; binary mode keeps the bytes unchanged.
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

std::string TempDir::mkdir(std::string_view relative) const {
  fs::path p = sub(relative);
  fs::create_directories(p);
  return p.string();
}

}  // namespace testing_support
