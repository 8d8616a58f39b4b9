#pragma once
// A scoped temporary directory, removed with everything in it on destruction.

#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() joined with a relative path.
  std::string sub(std::string_view relative) const;
  /// Writes a file (creating parent directories) and returns its full path.
  std::string write(std::string_view relative, std::string_view content) const;
  /// Creates a directory with its parents and returns its full path.
  std::string mkdir(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace testing_support
