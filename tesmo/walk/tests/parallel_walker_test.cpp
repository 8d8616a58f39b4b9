// The parallel walk against the serial walk as the oracle: on generated
// trees with links, loops, unreadable directories, names that are not UTF-8
// and deep nesting, both must yield the same sequence, whatever the number of
// threads and the size of the read-ahead window.

#include "tesmo/walk/parallel_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "temp_dir.h"
#include "reference_walker.h"

namespace tesmo::walk {
namespace {

using testing_support::TempDir;

// One line per result: "F path", "D path" (any other entry) or "E message".
std::string line(const WalkResult& result) {
  if (const auto* entry = std::get_if<WalkEntry>(&result)) {
    return (entry->is_file ? "F " : "D ") + entry->path;
  }
  return "E " + std::get<WalkError>(result).message();
}

template <class W>
std::vector<std::string> dump(W walker) {
  std::vector<std::string> lines;
  while (auto result = walker.next()) lines.push_back(line(*result));
  return lines;
}

std::vector<std::string> serial(const std::string& start) { return dump(Walker(start)); }

// A random tree below `dir`: files, directories whose names hold numbers
// (natural order), names that are not UTF-8, fifos, links to files, to
// directories outside the tree, to ancestors and to the directory above the
// tree (loops), broken links and unreadable directories.
class TreeMaker {
 public:
  TreeMaker(const TempDir& tmp, unsigned seed) : tmp_(tmp), rng_(seed) {}

  void make(const std::string& relative, int depth) {
    const std::string dir = tmp_.mkdir(relative);
    ancestors_.push_back(dir);
    const int entries = pick(2, 9);
    for (int i = 0; i < entries; ++i) {
      const std::string name = name_for(i);
      const std::string path = dir + "/" + name;
      const int kind = pick(0, 99);
      if (kind < 45 || depth == 0) {
        tmp_.write(relative + "/" + name + ".nc", "");
      } else if (kind < 75) {
        make(relative + "/" + name, depth - 1);
      } else if (kind < 80) {
        link(ancestors_[static_cast<std::size_t>(pick(0, static_cast<int>(ancestors_.size()) - 1))],
             path);
      } else if (kind < 82) {
        link(tmp_.sub("outside"), path);
      } else if (kind < 84) {
        link(tmp_.path(), path);  // the parent of the start
      } else if (kind < 88) {
        link(dir + "/missing-" + name, path);
      } else if (kind < 91) {
        ::mkfifo(path.c_str(), 0600);
      } else if (kind < 95) {
        tmp_.write(relative + "/" + name + "/hidden.nc", "");
        locked_.push_back(path);
      } else {
        tmp_.write(relative + "/" + name + ".nc", "");
        link(path + ".nc", path);
      }
    }
    ancestors_.pop_back();
  }

  // Makes the directories chosen as unreadable so; call after make().
  void lock() const {
    for (const std::string& path : locked_) ::chmod(path.c_str(), 0);
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::string name_for(int i) {
    static const char* const kStems[] = {"v", "d", "r1i1p", "", "x\xff", "\xc3\xa9t\xe9"};
    std::string name = kStems[pick(0, 5)];
    name += std::to_string(pick(0, 3) == 0 ? pick(0, 200) : pick(0, 12));
    if (pick(0, 4) == 0) name = "0" + name;  // leading zeros
    name += "_" + std::to_string(i);
    return name;
  }

  static void link(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) std::perror(path.c_str());
  }

  const TempDir& tmp_;
  std::mt19937 rng_;
  std::vector<std::string> ancestors_;
  std::vector<std::string> locked_;
};

struct Setting {
  unsigned threads;
  std::size_t window;
};
// No threads: the serial walk of the engine, every listing read by the
// consumer.
constexpr Setting kSettings[] = {{0, 1 << 15}, {1, 1 << 15}, {2, 1}, {4, 8}, {16, 64}, {16, 1 << 15}};

// A walk that reads ahead from its start (kAtOnce), or whose consumer reads
// alone until read_ahead() is called after that many results: before the
// first, with the start's listing not read yet, in the middle of the walk,
// or never.
constexpr std::size_t kAtOnce = SIZE_MAX;
constexpr std::size_t kReadAheadAfter[] = {kAtOnce, 0, 1, 5, SIZE_MAX - 1};

// Compares every setting, walking with `known`, with `expected`; returns
// the first difference.
std::string compare_with(const std::vector<std::string>& expected, const std::string& start,
                         const KnownDirs* known = nullptr) {
  for (const Setting& setting : kSettings) {
    for (const std::size_t after : kReadAheadAfter) {
      WalkPool pool(setting.threads);
      ParallelWalker walker(pool, start, ParallelWalkLimits{setting.window}, known, after == kAtOnce);
      std::vector<std::string> got;
      for (;;) {
        if (got.size() == after) walker.read_ahead();
        auto result = walker.next();
        if (!result) break;
        got.push_back(line(*result));
      }
      if (got == expected) continue;
      std::size_t i = 0;
      while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
      return "threads " + std::to_string(setting.threads) + " window " +
             std::to_string(setting.window) + " read ahead after " + std::to_string(after) +
             ": at result " + std::to_string(i) + " expected '" +
             (i < expected.size() ? expected[i] : "<end>") + "' got '" +
             (i < got.size() ? got[i] : "<end>") + "'";
    }
  }
  return {};
}

// Compares every setting with the serial walk; returns the first difference.
std::string compare_all(const std::string& start) { return compare_with(serial(start), start); }

// Runs `check` as a user for whom permissions hold: at once when not root,
// else in a child process that has dropped to user and group 65534.
void unprivileged(const std::function<std::string()>& check) {
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), "");
    return;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
    const std::string difference = check();
    if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
    _exit(difference.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the walks differ (see the standard error)";
}

TEST(ParallelWalker, SameSequenceAsTheSerialWalkOnGeneratedTrees) {
  for (unsigned seed = 1; seed <= 16; ++seed) {
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    tmp.write("outside/o1.nc", "");
    tmp.write("outside/sub/o2.nc", "");
    TreeMaker maker(tmp, seed);
    maker.make("root", 6);
    maker.lock();
    const std::string root = tmp.sub("root");
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_GT(serial(root).size(), 1u);
    unprivileged([&] { return compare_all(root); });
    // A start with a trailing slash, as a configured root may have.
    unprivileged([&] { return compare_all(root + "/"); });
  }
}

// Names that share their first bytes far beyond the first digits and
// differ late, are prefixes of one another (long ones and short ones), or
// differ by leading zeros or a byte below every digit: every walk orders
// them as the serial walk does.
TEST(ParallelWalker, NamesThatDifferLateAreInNaturalOrder) {
  TempDir tmp;
  for (const char* name :
       {"pr_day_19500101-19501231.nc", "pr_day_19500101-19511231.nc", "pr_day_19500101-19501230.nc",
        "pr_day_19500101-19501231.nc\x01", "pr_day_19500101-019501231.nc", "pr_day_019500101-19501231.nc",
        "pr_day_19500101", "pr_day_19500101-", "pr_day_19500101-1", "pr_day_195001010-1.nc",
        "pr_day_19500101-19501231", "pr_day_19500101-19501231.nc.1", "short/v1", "short/v1a",
        "short/v1\x01", "short/v01", "short/v2"}) {
    tmp.write(std::string("root/") + name, "");
  }
  EXPECT_EQ(compare_all(tmp.sub("root")), "");
}

TEST(ParallelWalker, DeepNestingAndLargeDirectories) {
  TempDir tmp;
  std::string deep = "root";
  for (int i = 0; i < 150; ++i) {
    deep += "/d" + std::to_string(i % 12);
    tmp.write(deep + "/f" + std::to_string(i) + ".nc", "");
  }
  for (int i = 0; i < 700; ++i) tmp.write("root/wide/v" + std::to_string(i), "");
  for (int i = 0; i < 300; ++i) tmp.mkdir("root/dirs/v" + std::to_string(i) + "/x");
  EXPECT_EQ(compare_all(tmp.sub("root")), "");
}

// Listings whose names all share a start, which ends inside a digit run,
// at a name of its own or before a byte that differs, keep the serial
// walk's order.
TEST(ParallelWalker, ListingsWhoseNamesShareAStartKeepTheOrder) {
  const std::vector<std::vector<std::string>> listings = {
      {"v105", "v17", "v1"},
      {"v20190101", "v20190110", "v2019011", "v201901010", "v201900101"},
      {"x", "x1", "x01", "x10", "x9", "x0"},
      {"r1i1p1f1", "r1i1p1f11", "r1i1p1f10", "r1i1p1f2", "r1i1p1f01"},
      {"tas_gn_185001-185112.nc", "tas_gn_185001-185112.nc.1", "tas_gn_185001-18511.nc",
       "tas_gn_18500101-18500101.nc", "tas_gn_0185001-185112.nc"},
      {"a", "b"},
      {"same9", "same10"},
  };
  TempDir tmp;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    for (const std::string& name : listings[i]) {
      tmp.write("root/l" + std::to_string(i) + "/" + name, "");
      tmp.write("root/d" + std::to_string(i) + "/" + name + "/f.nc", "");
    }
  }
  EXPECT_EQ(compare_all(tmp.sub("root")), "");
}

TEST(ParallelWalker, StartsThatAreMissingFilesLinksOrLoops) {
  TempDir tmp;
  tmp.write("f.nc", "");
  tmp.write("d/inner.nc", "");
  ::symlink(tmp.sub("d").c_str(), tmp.sub("link").c_str());
  ::symlink(tmp.sub("d").c_str(), tmp.sub("d/self").c_str());
  for (const char* start : {"missing", "f.nc", "link", "d", "d/self"}) {
    EXPECT_EQ(compare_all(tmp.sub(start)), "") << start;
  }
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string text = real != nullptr ? real : "";
  std::free(real);
  return text;
}

// A link to a directory above the start would walk the start again from
// above, with everything beside it: the dataset's siblings for its parent,
// the whole machine for "/". Both are loops, also when the start is itself a
// link and the parent is its target's. A link to a sibling is followed.
TEST(ParallelWalker, LinksToDirectoriesAboveTheStartAreLoops) {
  TempDir tmp;
  tmp.write("data/root/m/f.nc", "");
  tmp.write("data/sibling/s.nc", "");
  ASSERT_EQ(::symlink("/", tmp.sub("data/root/m/top").c_str()), 0);
  ASSERT_EQ(::symlink("../..", tmp.sub("data/root/m/parent").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("data/sibling").c_str(), tmp.sub("data/root/m/beside").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("data/root").c_str(), tmp.sub("alias").c_str()), 0);

  // Through the alias, data/ is a parent of the target alone. The parent of
  // "root/m/.." is data/, not root/m.
  for (const auto& [start, data] : {std::pair{tmp.sub("data/root"), tmp.sub("data")},
                                    std::pair{tmp.sub("alias"), real_path(tmp.sub("data"))},
                                    std::pair{tmp.sub("data/root/m/.."), tmp.sub("data")}}) {
    SCOPED_TRACE(start);
    const std::vector<std::string> expected = {
        "D " + start,
        "D " + start + "/m",
        "D " + start + "/m/top",
        "E File system loop found: " + start + "/m/top points to an ancestor /",
        "D " + start + "/m/parent",
        "E File system loop found: " + start + "/m/parent points to an ancestor " + data,
        "F " + start + "/m/f.nc",
        "D " + start + "/m/beside",
        "F " + start + "/m/beside/s.nc",
    };
    EXPECT_EQ(serial(start), expected);
    EXPECT_EQ(compare_with(expected, start), "");
  }

  // Below a link to root/, data/ is a parent of the start's real path alone.
  ASSERT_EQ(::symlink(tmp.sub("data/root").c_str(), tmp.sub("below").c_str()), 0);
  const std::string start = tmp.sub("below/m");
  const std::vector<std::string> expected = {
      "D " + start,
      "D " + start + "/top",
      "E File system loop found: " + start + "/top points to an ancestor /",
      "D " + start + "/parent",
      "E File system loop found: " + start + "/parent points to an ancestor " + real_path(tmp.sub("data")),
      "F " + start + "/f.nc",
      "D " + start + "/beside",
      "F " + start + "/beside/s.nc",
  };
  EXPECT_EQ(serial(start), expected);
  EXPECT_EQ(compare_with(expected, start), "");
}

// Opens the directory `path`, or the entry `name` of the directory `at`.
UniqueFd open_dir(int at, const std::string& name) {
  return UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A cycle of links cannot be resolved, and a path longer than PATH_MAX can
// be neither opened nor named: each is one error, and the walk goes on.
TEST(ParallelWalker, LinkCyclesAndOverLongPathsAreErrorsAndTheWalkGoesOn) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/z.nc", "");
  ASSERT_EQ(::symlink("b", tmp.sub("root/a").c_str()), 0);
  ASSERT_EQ(::symlink("a", tmp.sub("root/b").c_str()), 0);
  ASSERT_EQ(::symlink("self", tmp.sub("root/self").c_str()), 0);
  // Directories down to 150 bytes short of the limit, with a file that fits
  // and a directory and a file whose paths do not.
  std::vector<std::string> expected = {"D " + root, "F " + root + "/z.nc",
                                       "E IO error for operation on " + root +
                                           "/self: Too many levels of symbolic links (os error 40)"};
  std::string deep = root + "/deep";
  expected.push_back("D " + deep);
  while (deep.size() < PATH_MAX - 150) {
    deep += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 150 - deep.size() - 1), 'd');
    expected.push_back("D " + deep);
  }
  ASSERT_EQ(deep.size(), PATH_MAX - 150);
  std::filesystem::create_directories(deep);
  tmp.write(deep.substr(tmp.path().size() + 1) + "/ok.nc", "");
  const std::string long_dir(160, 'M');
  const std::string long_file = std::string(160, 'L') + ".nc";
  const UniqueFd at = open_dir(AT_FDCWD, deep);
  ASSERT_TRUE(at);
  ASSERT_EQ(::mkdirat(at.get(), long_dir.c_str(), 0755), 0);
  {
    const UniqueFd inner = open_dir(at.get(), long_dir);
    ASSERT_TRUE(inner);
    const UniqueFd file(::openat(inner.get(), "x.nc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
  }
  ASSERT_TRUE(
      UniqueFd(::openat(at.get(), long_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  struct Remove {
    int at;
    std::string dir;
    std::string file;
    ~Remove() {
      const UniqueFd inner = open_dir(at, dir);
      if (inner) ::unlinkat(inner.get(), "x.nc", 0);
      ::unlinkat(at, dir.c_str(), AT_REMOVEDIR);
      ::unlinkat(at, file.c_str(), 0);
    }
  } remove{at.get(), long_dir, long_file};
  expected.push_back("F " + deep + "/ok.nc");
  expected.push_back("E IO error for operation on " + deep + "/" + long_dir +
                     ": File name too long (os error 36)");
  expected.push_back("E IO error for operation on " + deep + "/" + long_file +
                     ": File name too long (os error 36)");
  for (const char* link : {"b", "a"}) {
    expected.push_back("E IO error for operation on " + root + "/" + link +
                       ": Too many levels of symbolic links (os error 40)");
  }

  EXPECT_EQ(serial(root), expected);
  EXPECT_EQ(compare_with(expected, root), "");
}

// What an earlier walk recorded is no licence: a recorded subdirectory that
// now leads above the start is a loop like any other.
TEST(ParallelWalker, RecordedDirectoryThatNowLeadsAboveTheStartIsALoop) {
  class Recorded final : public KnownDirs {
   public:
    explicit Recorded(std::map<std::string, std::vector<std::string>> dirs)
        : dirs_(std::move(dirs)) {}
    const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                      const DirStat&) const override {
      const auto found = dirs_.find(path);
      return found != dirs_.end() ? &found->second : nullptr;
    }

   private:
    std::map<std::string, std::vector<std::string>> dirs_;
  };
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/m/f.nc", "");
  tmp.write("sibling/s.nc", "");
  ASSERT_EQ(::symlink(tmp.path().c_str(), tmp.sub("root/m/up").c_str()), 0);
  // As a walk recorded "up" when it was a directory holding the sibling.
  const Recorded known({{root + "/m", {"up"}}, {root + "/m/up", {"sibling"}}});
  EXPECT_EQ(compare_with({"D " + root, "D " + root + "/m", "D " + root + "/m/up",
                          "E File system loop found: " + root + "/m/up points to an ancestor " +
                              tmp.path()},
                         root, &known),
            "");
}

// Several walks share one small pool from threads of their own, and walkers
// given up half-way leave the pool usable.
TEST(ParallelWalker, WalksShareOnePoolAndMayStopEarly) {
  TempDir tmp;
  for (int t = 0; t < 4; ++t) {
    for (int d = 0; d < 30; ++d) {
      for (int f = 0; f < 5; ++f) {
        tmp.write("t" + std::to_string(t) + "/d" + std::to_string(d) + "/s/f" + std::to_string(f), "");
      }
    }
  }
  WalkPool pool(3);
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string start = tmp.sub("t" + std::to_string(i % 4));
      const std::vector<std::string> expected = serial(start);
      if (i < 4) {
        if (dump(ParallelWalker(pool, start, ParallelWalkLimits{16})) != expected) {
          failures[static_cast<std::size_t>(i)] = "walk " + std::to_string(i) + " differs";
        }
      } else {
        ParallelWalker walker(pool, start, ParallelWalkLimits{16});
        for (int n = 0; n < 20 * i; ++n) walker.next();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(""));
}

// Entries that exist throughout the walk are all found while other parts of
// the tree appear and vanish.
TEST(ParallelWalker, TreeChangingDuringTheWalkLosesNothingStable) {
  TempDir tmp;
  std::set<std::string> stable;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 5; ++f) {
      stable.insert(tmp.write("root/s" + std::to_string(d) + "/f" + std::to_string(f), ""));
    }
  }
  std::atomic<bool> stop{false};
  std::thread mutator([&] {
    for (int round = 0; !stop.load(); ++round) {
      const std::string dir = tmp.sub("root/m" + std::to_string(round % 7));
      tmp.write("root/m" + std::to_string(round % 7) + "/x/y.nc", "");
      std::filesystem::remove_all(dir);
    }
  });
  WalkPool pool(8);
  for (int i = 0; i < 20; ++i) {
    std::set<std::string> seen;
    ParallelWalker walker(pool, tmp.sub("root"), ParallelWalkLimits{32});
    while (auto result = walker.next()) {
      if (const auto* entry = std::get_if<WalkEntry>(&*result)) seen.insert(entry->path);
    }
    for (const std::string& path : stable) ASSERT_TRUE(seen.count(path)) << path;
  }
  stop.store(true);
  mutator.join();
}

}  // namespace
}  // namespace tesmo::walk
