/*
 * Builds small directory trees in a temporary directory, runs the walker over them and compares
 * everything it yields, in order, with an exact list. The walker tests go through one helper,
 * which drains a walker and flattens entries and errors into text lines, so order, entry kind and
 * error position are checked together. The last test touches no file system: it makes error values
 * directly and checks the texts and the skip decision derived from each.
 */
#include "reference_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tesmo::walk {
namespace {

using testing_support::TempDir;
using ::testing::ElementsAre;

// The whole walk as lines: "D path" for other entries (directories and the
// like), "F path" for regular files, "E message" for errors; paths relative
// to `root` (the root itself shows as ".").
std::vector<std::string> dump(const std::string& root, const std::string& start) {
  // The slash is part of the prefix, so with root "/t/root" the path "/t/root/b" becomes "b",
  // while "/t/root2" is left whole.
  auto relative = [&](const std::string& path) {
    if (path == root) return std::string(".");
    if (path.rfind(root + "/", 0) == 0) return path.substr(root.size() + 1);
    return path;
  };
  std::vector<std::string> lines;
  Walker walker(start);
  // An error is a result like an entry and does not stop this loop, so whatever the walker yields
  // after one is recorded too.
  while (auto result = walker.next()) {
    if (const auto* entry = std::get_if<WalkEntry>(&*result)) {
      lines.push_back((entry->is_file ? "F " : "D ") + relative(entry->path));
    } else {
      std::string message = std::get<WalkError>(*result).message();
      // A loop message names two paths, so every "root/" is cut out, not just the first. A root
      // named without a trailing slash stays whole, which is why the loop test expects the
      // ancestor as a full path.
      for (std::size_t at; (at = message.find(root + "/")) != std::string::npos;) {
        message.erase(at, root.size() + 1);
      }
      lines.push_back("E " + message);
    }
  }
  return lines;
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but carries on.
// The target need not exist.
void symlink_or_fail(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

TEST(Walker, StartFirstThenDescendingNaturalOrderWithDirectoriesBeforeContents) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/a", "");
  tmp.write("root/B", "");
  tmp.write("root/ab", "");
  tmp.write("root/\xc3\xa9", "");  // a byte above every ASCII letter
  tmp.write("root/b/v9/x.nc", "");
  tmp.write("root/b/v10/y.nc", "");
  tmp.mkdir("root/b/empty");
  tmp.write("root/a.nc/inner", "");  // "a.nc" sorts between "a" and "ab"

  // Names descend by byte, so \xc3 comes first and "B" (0x42) falls after "a" (0x61). Digit runs
  // compare as numbers: v10 precedes v9, which plain byte order would reverse.
  EXPECT_THAT(dump(root, root),
              ElementsAre("D .", "F \xc3\xa9", "D b", "D b/v10", "F b/v10/y.nc", "D b/v9",
                          "F b/v9/x.nc", "D b/empty", "F ab", "D a.nc", "F a.nc/inner", "F a",
                          "F B"));
}

TEST(Walker, FollowsSymbolicLinksUnderTheLinkPath) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("outside/data/f.nc", "");
  tmp.write("root/real.nc", "");
  symlink_or_fail(tmp.sub("outside/data"), root + "/linked_dir");
  symlink_or_fail(root + "/real.nc", root + "/linked.nc");
  symlink_or_fail(root + "/missing", root + "/broken");
  // A FIFO is neither a regular file nor a directory; it pins down that "D" only means "not a
  // regular file".
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

  // "linked_dir" precedes "linked.nc" because '_' (0x5f) is above '.' (0x2e). The dangling link
  // yields an error at the place its name has in the order.
  EXPECT_THAT(dump(root, root),
              ElementsAre("D .", "F real.nc", "D pipe", "D linked_dir", "F linked_dir/f.nc",
                          "F linked.nc",
                          "E IO error for operation on broken: No such file or directory (os "
                          "error 2)"));
}

TEST(Walker, LinkToAnAncestorIsALoopAndTheWalkGoesOn) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/a/z.nc", "");
  tmp.write("root/a/b.nc", "");
  symlink_or_fail(root, root + "/a/up");
  // A link to a sibling directory is no loop: it is walked a second time.
  symlink_or_fail(root + "/a", root + "/c");

  // Each "up" is first yielded as an entry, then the loop error stands in for its contents, and
  // the sibling b.nc still follows. Both loops name the root as ancestor, whether reached through
  // "a" or through "c".
  EXPECT_THAT(dump(root, root),
              ElementsAre("D .", "D c", "F c/z.nc", "D c/up",
                          "E File system loop found: c/up points to an ancestor " + tmp.sub("root"),
                          "F c/b.nc", "D a", "F a/z.nc", "D a/up",
                          "E File system loop found: a/up points to an ancestor " + tmp.sub("root"),
                          "F a/b.nc"));
}

TEST(Walker, StartThatIsMissingAFileOrALink) {
  TempDir tmp;
  const std::string file = tmp.write("f.nc", "");
  // The link dangles until the next line creates "d".
  symlink_or_fail(tmp.sub("d"), tmp.sub("link"));
  tmp.write("d/inner.nc", "");

  EXPECT_THAT(dump(tmp.path(), tmp.sub("missing")),
              ElementsAre("E IO error for operation on missing: No such file or directory (os "
                          "error 2)"));
  EXPECT_THAT(dump(tmp.path(), file), ElementsAre("F f.nc"));
  // A start that is a link is followed, and its contents keep the link's name instead of the
  // target's.
  EXPECT_THAT(dump(tmp.path(), tmp.sub("link")), ElementsAre("D link", "F link/inner.nc"));
}

TEST(Walker, NamesAreBytesNotText) {
  TempDir tmp;
  // The byte 0xff never occurs in valid UTF-8, so a walker that converted names to text would
  // alter this one.
  tmp.write("bad\xff-name.nc", "");
  EXPECT_THAT(dump(tmp.path(), tmp.path()), ElementsAre("D .", "F bad\xff-name.nc"));
}

TEST(Walker, UnreadableDirectoryIsAPermissionError) {
  // Root bypasses permission bits, so the listing would succeed and no error would appear.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  TempDir tmp;
  tmp.write("locked/f.nc", "");
  tmp.write("open.nc", "");
  ASSERT_EQ(::chmod(tmp.sub("locked").c_str(), 0), 0);
  // Mode 0 blocks listing "locked" but not examining it, which needs only its parent's
  // permissions; hence its entry comes before the error.
  EXPECT_THAT(dump(tmp.path(), tmp.path()),
              ElementsAre("D .", "F open.nc", "D locked",
                          "E IO error for operation on locked: Permission denied (os error 13)"));
}

TEST(WalkError, MessagesAndHowErrorsAreSkipped) {
  // io and listing errors share the message format and differ in the warning. An empty reason
  // marks an error that must not be skipped, and the cause is empty where no errno is involved.
  // The numbers in the texts are Linux errno values. Invalid bytes in a path, kept as they are in
  // entries, show here as U+FFFD (ef bf bd).
  const struct {
    WalkError error;
    const char* message;
    std::optional<layout::SkipReason> reason;
    const char* warning;
    const char* cause;
  } cases[] = {
      {WalkError::io("/d/f", ENOENT),
       "IO error for operation on /d/f: No such file or directory (os error 2)",
       layout::SkipReason::BrokenFile, "found broken file, skipping: /d/f",
       "No such file or directory (os error 2)"},
      {WalkError::io("/d/f", EACCES), "IO error for operation on /d/f: Permission denied (os error 13)",
       layout::SkipReason::BrokenFile, "found broken file, skipping: /d/f", "Permission denied (os error 13)"},
      {WalkError::listing("/d", EACCES), "IO error for operation on /d: Permission denied (os error 13)",
       layout::SkipReason::BrokenFile, "cannot read directory, skipping: /d",
       "Permission denied (os error 13)"},
      {WalkError::listing("/d", ENOENT),
       "IO error for operation on /d: No such file or directory (os error 2)",
       layout::SkipReason::BrokenFile, "cannot read directory, skipping: /d",
       "No such file or directory (os error 2)"},
      {WalkError::io("/d/long", ENAMETOOLONG),
       "IO error for operation on /d/long: File name too long (os error 36)", layout::SkipReason::BrokenFile,
       "found broken file, skipping: /d/long", "File name too long (os error 36)"},
      {WalkError::io("/d/a", ELOOP),
       "IO error for operation on /d/a: Too many levels of symbolic links (os error 40)",
       layout::SkipReason::FileSystemLoop, "File system loop found: /d/a cannot be resolved",
       "Too many levels of symbolic links (os error 40)"},
      {WalkError::loop("/r/a/up", "/r"), "File system loop found: /r/a/up points to an ancestor /r",
       layout::SkipReason::FileSystemLoop, "File system loop found: /r/a/up points to an ancestor /r", ""},
      // Errors that end the walk.
      {WalkError::io("/d/\xff", EIO),
       "IO error for operation on /d/\xef\xbf\xbd: Input/output error (os error 5)", std::nullopt,
       "found broken file, skipping: /d/\xef\xbf\xbd", "Input/output error (os error 5)"},
      {WalkError::listing("/d", EMFILE),
       "IO error for operation on /d: Too many open files (os error 24)", std::nullopt,
       "cannot read directory, skipping: /d", "Too many open files (os error 24)"},
      {WalkError::other("out of memory"), "out of memory", std::nullopt, "out of memory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.skip_reason(), c.reason);
    // The warning is defined even for errors without a skip reason.
    EXPECT_EQ(c.error.skip_warning(), c.warning);
    EXPECT_EQ(c.error.cause(), c.cause);
  }
}

}  // namespace
}  // namespace tesmo::walk
