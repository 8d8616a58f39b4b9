// The record of `ingest --incremental`: what is written is read back
// exactly, whatever bytes paths hold; a damaged record is an error, never a
// crash or a partial record; when a directory counts as unchanged; and how
// the walk uses a record.

#include "ingest/state_record.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "ingest/parallel_walker.h"
#include "temp_dir.h"

namespace tesmo::ingest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::TempDir;

// Being int64_t, it keeps the products below in 64 bits: 1'700'000'000 * kSecond is 1.7e18, under
// the limit of about 9.2e18.
constexpr int64_t kSecond = 1'000'000'000;

// Its strings hold the bytes that a line-based text format is most likely to mangle: newlines,
// spaces, percent signs and a byte that is not UTF-8.
StateRecord sample() {
  StateRecord record;
  record.key = "revision 2\nsolr http://a:8983,b:8983";
  record.dataset = "cmip6 50% done";
  record.started_ns = 1'700'000'000 * kSecond;
  // Walked directories that are prefixes of one another as text.
  record.counts["/data/cmip6"] = {10, 4};
  record.counts["/data/cmip6-old"] = {3, 1};
  // The inner braces are the stat in the order device, inode, mtime, ctime, so this directory has
  // mtime 100 ns and ctime 200 ns.
  DirRecord root{{1, 2, 100, 200}, true, 0, 0, {"EC-Earth3", "EC-Earth3-Veg", "with space", "new\nline"}};
  record.dirs["/data/cmip6"] = root;
  DirRecord odd{{1, 3, 5, 6}, false, 2, 1, {}};
  // A reader that decodes percent escapes would turn a bare "%41" into "A", so this path survives
  // only if the percent sign itself is written unambiguously.
  record.dirs["/data/cmip6/with space/%41\xff"] = odd;
  return record;
}

void expect_same(const StateRecord& a, const StateRecord& b) {
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.dataset, b.dataset);
  EXPECT_EQ(a.started_ns, b.started_ns);
  EXPECT_EQ(a.counts, b.counts);
  // Equal sizes, together with every path of `a` being found in `b`, prove that both hold the same
  // set of paths. A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(a.dirs.size(), b.dirs.size());
  for (const auto& [path, dir] : a.dirs) {
    // Must come before at(), which throws for a path that is not there.
    ASSERT_TRUE(b.dirs.contains(path)) << path;
    const DirRecord& other = b.dirs.at(path);
    EXPECT_EQ(dir.stat, other.stat) << path;
    EXPECT_EQ(dir.complete, other.complete) << path;
    EXPECT_EQ(dir.files, other.files) << path;
    EXPECT_EQ(dir.docs, other.docs) << path;
    EXPECT_EQ(dir.subdirs, other.subdirs) << path;
  }
}

TEST(StateRecord, WhatIsWrittenIsReadBackExactly) {
  TempDir tmp;
  const std::string path = tmp.sub("r.record");
  const StateRecord record = sample();
  ASSERT_TRUE(write_record(path, record));
  auto read = read_record(path);
  ASSERT_TRUE(read) << read.error();
  expect_same(record, *read);

  // The same file holds two directories, yet the header read returns the dataset with no
  // directories at all.
  auto header = read_record_header(path);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->dataset, record.dataset);
  EXPECT_TRUE(header->dirs.empty());

  // Replaced whole: a smaller record leaves nothing of the larger one.
  StateRecord empty;
  empty.key = "k";
  ASSERT_TRUE(write_record(path, empty));
  auto again = read_record(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->dirs.empty());
  // The directory must hold the record alone after two writes, so a temporary file left behind by
  // a write would fail here.
  EXPECT_EQ(testing_support::entry_names(tmp.path()), std::vector<std::string>{"r.record"});
}

TEST(StateRecord, DamagedRecordsAreErrors) {
  TempDir tmp;
  const std::string good_path = tmp.sub("good.record");
  ASSERT_TRUE(write_record(good_path, sample()));
  const std::string good = testing_support::read_file(good_path);
  const std::size_t middle = good.size() / 2;
  // Each name serves as file name and failure message. The changed byte has its lowest bit flipped
  // ('4' would become '5'), which keeps the length the same, so a size check alone cannot notice
  // it.
  const std::map<std::string, std::string> damaged = {
      {"empty", ""},
      {"cut in half", good.substr(0, middle)},
      {"last line cut", good.substr(0, good.size() - 1)},
      {"a byte changed", good.substr(0, middle) + static_cast<char>(good[middle] ^ 1) + good.substr(middle + 1)},
      {"text after the end", good + "dir 1 1 1 1 1 0 0 /x\n"},
      {"another program's", "something else\n" + good.substr(good.find('\n') + 1)},
  };
  // Names that would lead the walk out of its directory, with a valid checksum.
  StateRecord escaping = sample();
  escaping.dirs["/data/cmip6"].subdirs.push_back("..");
  std::string with_parent;
  format_record(escaping, [&](std::string_view chunk) { with_parent += chunk; });
  EXPECT_FALSE(parse_record(with_parent));
  // Starts again from a fresh sample, so that "a/b" is the only bad name and ".." cannot be what
  // causes the refusal.
  escaping = sample();
  escaping.dirs["/data/cmip6"].subdirs.push_back("a/b");
  std::string with_slash;
  format_record(escaping, [&](std::string_view chunk) { with_slash += chunk; });
  EXPECT_FALSE(parse_record(with_slash));
  for (const auto& [name, text] : damaged) {
    const std::string path = tmp.sub(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary) << text;
    auto read = read_record(path);
    EXPECT_FALSE(read) << name;
  }
  auto missing = read_record(tmp.sub("missing"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

TEST(StateRecord, UnchangedOnlyWithTheSameIdentityAndTimesOutsideTheLastTick) {
  StateRecord record;
  record.started_ns = 1000 * kSecond;
  // Both times lie at least 400 s before the start of the recording run, so the cases below turn
  // on identity, times and completeness, not on the clock's granularity.
  const DirStat was{7, 42, 500 * kSecond, 600 * kSecond};
  DirRecord dir{was, true, 0, 0, {}};
  struct Case {
    const char* name;
    DirStat now;
    bool complete;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"as recorded", was, true, true},
      {"modified", {7, 42, 500 * kSecond + 1, 600 * kSecond}, true, false},
      {"changed", {7, 42, 500 * kSecond, 600 * kSecond + 1}, true, false},
      {"another directory", {7, 43, 500 * kSecond, 600 * kSecond}, true, false},
      {"another device", {8, 42, 500 * kSecond, 600 * kSecond}, true, false},
      {"not seen whole", was, false, false},
  };
  for (const Case& c : cases) {
    // Only `complete` varies in the recorded directory; its stat stays `was`, and `c.now` supplies
    // the difference.
    dir.complete = c.complete;
    EXPECT_EQ(unchanged(record, dir, c.now), c.unchanged) << c.name;
  }
  // Changed within the granularity of the clock before the recording run
  // started: it may have changed again in the same tick, unseen.
  dir.complete = true;
  // Only the ctime is close to the start, by half a granularity; the mtime stays 500 s earlier. As
  // the same stat is used as recorded and as current, nothing but this closeness can make the
  // answer false.
  const DirStat racy{7, 42, 500 * kSecond, record.started_ns - kTimestampGranularityNs / 2};
  dir.stat = racy;
  EXPECT_FALSE(unchanged(record, dir, racy));
}

TEST(StateRecord, NamesAndLocksArePerDatasetAndSite) {
  // Names that share a prefix, or that one safe name would merge.
  const std::vector<std::string> names = {
      record_file_name("cmip6", "http://a:8983"), record_file_name("cmip6-old", "http://a:8983"),
      record_file_name("a/b", "http://a:8983"), record_file_name("a_b", "http://a:8983"),
      record_file_name("cmip6", "http://a:8983,b:8983")};
  // Compares each pair once: five names make ten comparisons. "a/b" and "a_b" would collide if the
  // slash were merely replaced by an underscore.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].find('/'), std::string::npos) << names[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_EQ(record_file_name("..", "s").front(), '_');

  TempDir tmp;
  const std::string path = tmp.sub(names[0]);
  {
    // `first` holds the lock until the end of this block. The second take comes from the same
    // process, so a lock owned per process, such as a POSIX fcntl record lock, would not be enough
    // to refuse it.
    auto first = RecordLock::take(path);
    ASSERT_TRUE(first) << first.error();
    auto second = RecordLock::take(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another run is using the record " + path);
    EXPECT_TRUE(RecordLock::take(tmp.sub(names[1])));
  }
  // Succeeds only because leaving the block destroyed `first` and so released the lock.
  EXPECT_TRUE(RecordLock::take(path));
}

// Names one directory unchanged with the given subdirectories.
class OneKnown final : public KnownDirs {
 public:
  OneKnown(std::string path, std::vector<std::string> subdirs)
      : path_(std::move(path)), subdirs_(std::move(subdirs)) {}
  const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                    const DirStat&) const override {
    // Ignores the stat, so the answer depends on the path alone. The pointer leads into this
    // object, which must therefore outlive the walk; nothing is modified, so the pool's threads
    // may call it at once without a lock.
    return path == path_ ? &subdirs_ : nullptr;
  }

 private:
  std::string path_;
  std::vector<std::string> subdirs_;
};

TEST(StateRecord, WalkTakesAnUnchangedDirectoryFromTheRecord) {
  TempDir tmp;
  tmp.write("d/v1/a.nc", "");
  tmp.write("d/v1/sub/b.nc", "");
  tmp.write("d/v1/sub2/c.nc", "");  // not in the record: not walked
  tmp.write("d/v10/e.nc", "");
  const OneKnown known(tmp.sub("d/v1"), {"sub"});
  // With no threads the consumer reads every listing itself; with four the pool reads ahead. Both
  // must yield the same sequence.
  for (const unsigned threads : {0u, 4u}) {
    // Declared before the walker so that it is destroyed after it, as the pool must outlive its
    // walkers.
    WalkPool pool(threads);
    ParallelWalker walker(pool, tmp.sub("d"), {}, &known);
    std::vector<std::string> seen;
    while (auto result = walker.next()) {
      // Throws if the result is a WalkError, so an unexpected failure in the walk also fails the
      // test.
      const auto& entry = std::get<WalkEntry>(*result);
      // Cuts the temporary directory and the slash after it, leaving for example "d/v1".
      std::string line = entry.path.substr(tmp.path().size() + 1);
      // Only directories that the walk enters carry `dir`; files are listed by their bare path.
      if (entry.dir) line += entry.unchanged ? " unchanged" : " read";
      seen.push_back(line);
    }
    // The unchanged directory yields none of its files; its recorded
    // subdirectory is checked and, changed, read.
    EXPECT_THAT(seen, ElementsAre("d read", "d/v10 read", "d/v10/e.nc", "d/v1 unchanged", "d/v1/sub read",
                                  "d/v1/sub/b.nc"))
        << threads;
  }
}

}  // namespace
}  // namespace tesmo::ingest
