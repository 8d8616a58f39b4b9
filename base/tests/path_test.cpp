/*
 * Tests path functions that work on text: normalising, comparing by whole components, splitting
 * and joining. The tables list inputs with expected results, and each failure message shows the
 * input. Tests that depend on the working directory create a temporary directory and enter it
 * through a guard object, whose destructor goes back. The working directory belongs to the whole
 * process, so such tests must not run in parallel threads.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

namespace tesmo::path {
namespace {

// Runs the test body inside a directory and restores the previous one.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char buffer[4096];
    // If getcwd fails, for example because the path does not fit the buffer, the destructor goes
    // to "/" instead.
    previous_ = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // chdir is recorded and the test body still runs.
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~InDirectory() { (void)::chdir(previous_.c_str()); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string previous_;
};

TEST(Absolute, AbsolutePathsAreNormalisedLexically) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a//b///c/", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/no/such/dir/../x", "/no/such/x"},  // the file system is not consulted
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) {
    auto result = absolute(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(*result, c.expected) << c.path;
  }
}

TEST(Absolute, RelativePathsStartAtTheWorkingDirectory) {
  testing_support::TempDir dir;
  dir.mkdir("work");
  const std::string work = *absolute(dir.sub("work"));
  // Declared after dir and so destroyed before it: the process has left the directory by the time
  // dir is destroyed.
  InDirectory in(dir.sub("work"));
  EXPECT_EQ(absolute("data/../cmip6/./x/"), work + "/cmip6/x");
  EXPECT_EQ(absolute(""), work);
  EXPECT_EQ(absolute("."), work);
  // From <dir>/work, "../.." climbs past work and then past dir itself, which is the parent of
  // dir.
  EXPECT_EQ(absolute("../.."), *absolute(dir.path() + "/.."));
}

TEST(StripPrefix, ComparesWholeComponents) {
  const struct {
    const char* root;
    const char* path;
    // nullopt means the path is not under root; an empty rest means it names root itself. The two
    // must stay distinct, since encloses is true for the second.
    std::optional<std::string_view> rest;
  } cases[] = {
      {"/data/x", "/data/x/a/f.nc", "a/f.nc"},
      {"/data/x", "/data/x", ""},
      {"/data/x", "/data/x/", ""},
      {"/data/x", "/data/xy/f.nc", std::nullopt},
      {"/data/x", "/data", std::nullopt},
      {"/data/x", "/other/x/f.nc", std::nullopt},
      {"/data/x", "data/x/f.nc", std::nullopt},
      {"/", "/a/b", "a/b"},
      {"/data/x/", "/data//x//a", "a"},
      {"/data/x", "/data/x//a", "a"},
      {"/data/x", "/data/x/./a", "a"},
      {"/data/x", "/data/x/.", ""},
      {"/data/x", "/data/x/.a/f.nc", ".a/f.nc"},
      {"/data/x", "/data/x/../f.nc", "../f.nc"},
      {"/data/./x", "/data/./x/a", "a"},
      {"/data/x", "/data/x/./", ""},
      {"/data/x", "/data/x/..", ".."},
      {"/data/x/.", "/data/x/./a", "a"},
      {"/data/x/.", "/data/x/a", "a"},
      {".", "./a", "a"},
      {"data/x", "data/x/a", "a"},
      {"data/x", "data/x./a", std::nullopt},
      {"/", "//a", "a"},
      {"", "/a", "/a"},
  };
  for (const auto& c : cases) {
    // A ".." is kept and not resolved: "/data/x/../f.nc" gives "../f.nc" and still counts as
    // enclosed, while "." and doubled separators disappear.
    EXPECT_EQ(strip_prefix(c.root, c.path), c.rest) << c.root << " " << c.path;
    EXPECT_EQ(encloses(c.root, c.path), c.rest.has_value()) << c.root << " " << c.path;
  }
}

// Unlike encloses, is_below is false for the directory itself, also when it is written with a
// trailing separator.
TEST(IsBelow, StrictlyBelowByWholeNames) {
  const struct {
    const char* dir;
    const char* path;
    bool below;
  } cases[] = {
      {"/data/x", "/data/x/a", true},  {"/data/x", "/data/x", false},
      {"/data/x", "/data/xy", false},  {"/data/x", "/data/x-old/a", false},
      {"/data/x", "/data", false},     {"/", "/a", true},
      {"/", "/", false},               {"/data/x", "/data/x/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_below(c.dir, c.path), c.below) << c.dir << " " << c.path;
}

TEST(Components, TrailingSeparatorsParentsAndNames) {
  EXPECT_EQ(without_trailing_separators("/a/b//"), "/a/b");
  EXPECT_EQ(without_trailing_separators("///"), "/");
  EXPECT_EQ(without_trailing_separators("a"), "a");
  EXPECT_EQ(parent_of("/a/b/c/"), "/a/b");
  EXPECT_EQ(parent_of("/a"), "/");
  EXPECT_EQ(parent_of("a"), "");
  EXPECT_EQ(file_name("/a/b/ERA5.1"), "ERA5.1");
  EXPECT_EQ(file_name("name"), "name");
}

TEST(CurrentDir, IsWhereTheProcessStands) {
  testing_support::TempDir dir;
  const std::string work = *absolute(dir.mkdir("work"));
  InDirectory in(work);
  EXPECT_EQ(current_dir(), work);
}

TEST(Join, OneSeparatorBetween) {
  EXPECT_EQ(join("/r", "a/b/f.nc"), "/r/a/b/f.nc");
  EXPECT_EQ(join("/", "a"), "/a");
  EXPECT_EQ(join("/r/", "a"), "/r/a");
  EXPECT_EQ(join("/r", "/abs"), "/abs");
}

}  // namespace
}  // namespace tesmo::path
