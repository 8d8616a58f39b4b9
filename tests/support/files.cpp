/*
 * Loads files, directory listings and gzip streams into memory; gunzip throws on failure, while
 * the other two return an empty result.
 */
#include "files.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entry_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir gives names in no particular order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  std::string text;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  gzclose(file);
  // `n` still holds the last gzread result, negative on an error; closing first releases the
  // handle before the throw.
  if (n < 0) throw std::runtime_error("not a valid gzip stream: " + path);
  return text;
}

}  // namespace testing_support
