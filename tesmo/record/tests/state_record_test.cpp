// The record of `ingest --incremental`: what is written is read back
// exactly, whatever bytes paths hold; a damaged record is an error, never a
// crash or a partial record; what stands in a record's place but is not a
// regular file of this user is refused; the lock holder removes what killed
// runs left; when a directory counts as unchanged; and how the walk uses a
// record.

#include "tesmo/record/state_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/pending_file.h"
#include "files.h"
#include "tesmo/record/record_file.h"
#include "tesmo/walk/parallel_walker.h"
#include "temp_dir.h"

namespace tesmo::record {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::entry_names;
using testing_support::TempDir;

constexpr int64_t kSecond = 1'000'000'000;
// An account other than the one that runs the tests as root.
constexpr uid_t kOtherUser = 65534;

StateDir open_dir(const TempDir& tmp) {
  auto dir = StateDir::open(tmp.path());
  if (!dir) throw std::runtime_error(dir.error().message());
  return std::move(*dir);
}

RecordHeader sample_header() {
  RecordHeader header;
  header.key = "revision 2\nsolr http://a:8983,b:8983";
  header.dataset = "cmip6 50% done";
  header.started_ns = 1'700'000'000 * kSecond;
  return header;
}

// Walked directories that are prefixes of one another as text.
RecordCounts sample_counts() { return {{"/data/cmip6", {10, 4}}, {"/data/cmip6-old", {3, 1}}}; }

// A small tree: a top directory with two subdirectories that have nodes,
// one with names that bytes must be escaped in, and one name without a node.
struct SampleTree {
  DirNode top{DirNode::Kind::Dir, {1, 2, 100, 200}, true, 0, 0, 0, "/data/cmip6", {}, {}};
  DirNode model{DirNode::Kind::Dir, {1, 4, 7, 8}, true, 3, 3, 0, "EC-Earth3", {}, {}};
  DirNode odd{DirNode::Kind::Dir, {1, 3, 5, 6}, false, 2, 1, 0, "with space%41\xff", {}, {}};
  uint64_t top_pos = 0;
};

// Writes `tree` as the record `name` in `dir`, its nodes one after another.
SampleTree write_sample(const StateDir& dir, const std::string& name) {
  SampleTree tree;
  std::string header;
  append_header(header, sample_header());
  RecordWriter out(dir, name, [&](RecordWriter& w) { w.write(header); });
  out.begin();
  auto put = [&](const DirNode& node) {
    const uint64_t pos = out.position();
    std::string text;
    append_node(text, node);
    out.write(text);
    return pos;
  };
  const uint64_t model_pos = put(tree.model);
  const uint64_t odd_pos = put(tree.odd);
  tree.top_pos = out.position();
  tree.top.span = tree.top_pos - header.size();
  tree.top.subdirs = {"EC-Earth3", "EC-Earth3-Veg", tree.odd.name, "new\nline"};
  tree.top.backs = {tree.top_pos - model_pos, 0, tree.top_pos - odd_pos, 0};
  put(tree.top);
  RecordTrailer trailer;
  trailer.root = tree.top_pos;
  trailer.counts = sample_counts();
  if (auto published = out.publish(trailer); !published) throw std::runtime_error(published.error());
  return tree;
}

TEST(StateRecord, WhatIsWrittenIsReadBackExactly) {
  TempDir tmp;
  const StateDir dir = open_dir(tmp);
  const SampleTree tree = write_sample(dir, "r.record");
  auto read = RecordReader::open(dir, "r.record");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->header().key, sample_header().key);
  EXPECT_EQ(read->header().dataset, sample_header().dataset);
  EXPECT_EQ(read->header().started_ns, sample_header().started_ns);
  EXPECT_EQ(read->trailer().counts, sample_counts());
  ASSERT_EQ(read->trailer().root, tree.top_pos);
  auto top = read->node_at(tree.top_pos, true);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->node, tree.top);
  for (const auto& [i, expected] : {std::pair{0, tree.model}, std::pair{2, tree.odd}}) {
    auto below = read->node_at(top->pos - top->node.backs[i], false);
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(below->node, expected);
  }

  auto header = read_record_header(dir, "r.record");
  ASSERT_TRUE(header) << header.error().message();
  EXPECT_EQ(header->dataset, sample_header().dataset);

  // Replaced whole: a smaller record leaves nothing of the larger one.
  {
    RecordWriter out(dir, "r.record", [](RecordWriter& w) { w.write("tesmo-ingest record 2\nkey k\ndataset d\nstarted 0\n"); });
    ASSERT_TRUE(out.publish({}));
  }
  auto again = RecordReader::open(dir, "r.record");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->trailer().root);
  EXPECT_TRUE(again->trailer().counts.empty());
  EXPECT_EQ(entry_names(tmp.path()), std::vector<std::string>{"r.record"});
}

TEST(StateRecord, DamagedRecordsAreErrors) {
  TempDir tmp;
  const StateDir dir = open_dir(tmp);
  write_sample(dir, "good.record");
  const std::string good = testing_support::read_file(tmp.sub("good.record"));
  const std::size_t middle = good.size() / 2;
  const std::map<std::string, std::string> damaged = {
      {"empty", ""},
      {"cut in half", good.substr(0, middle)},
      {"last line cut", good.substr(0, good.size() - 1)},
      {"a byte changed", good.substr(0, middle) + static_cast<char>(good[middle] ^ 1) + good.substr(middle + 1)},
      {"text after the end", good + "dir 0 1 1 1 1 1 0 0 0 x\n"},
      {"another program's", "something else\n" + good.substr(good.find('\n') + 1)},
  };
  for (const auto& [name, text] : damaged) {
    std::ofstream(tmp.sub(name), std::ios::binary) << text;
    auto read = RecordReader::open(dir, name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().kind(), RecordError::Kind::Unreadable) << name;
  }
  auto missing = RecordReader::open(dir, "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), RecordError::Kind::Missing);

  // Names that would lead the walk out of its directory, and nodes that
  // point outside the stretch below them.
  DirNode node{DirNode::Kind::Dir, {1, 2, 3, 4}, true, 0, 0, 10, "v1", {"a"}, {4}};
  for (const char* bad : {"..", ".", "a/b", ""}) {
    DirNode named = node;
    named.subdirs = {bad};
    std::string text;
    append_node(text, named);
    EXPECT_FALSE(parse_node(text, false, named)) << bad;
  }
  std::string text;
  append_node(text, node);
  DirNode parsed;
  EXPECT_FALSE(parse_node(text, true, parsed)) << "a top node is named by an absolute path";
  auto whole = parse_node(text, false, parsed);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->first, NodeParse::Whole);
  EXPECT_EQ(parsed, node);
  auto cut = parse_node(std::string_view(text).substr(0, text.size() - 1), false, parsed);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->first, NodeParse::CutShort);

  // A record of the earlier format: its header is read, and nothing else.
  std::ofstream(tmp.sub("earlier"), std::ios::binary)
      << "tesmo-ingest record 1\nkey k\ndataset cmip6\nstarted 5\ncount 1 1 /data\nend 0\n";
  auto earlier = RecordReader::open(dir, "earlier");
  ASSERT_TRUE(earlier) << earlier.error().message();
  EXPECT_EQ(earlier->header().format, 1);
  EXPECT_EQ(earlier->header().dataset, "cmip6");
  EXPECT_FALSE(earlier->trailer().root);
  EXPECT_TRUE(earlier->trailer().counts.empty());
}

// What may stand at the name of a record or of its lock in a state
// directory that others can write: links out of it, and what is not a
// regular file of this user. Each is refused by name; nothing outside the
// state directory is created or changed.
TEST(StateRecord, WhatIsNotARegularFileOfThisUserIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at, const TempDir& outside)> plant;
    std::string why;
    bool needs_root = false;
  };
  const std::vector<Case> cases = {
      {"link to a file outside",
       [](const std::string& at, const TempDir& outside) {
         ASSERT_EQ(::symlink(outside.sub("target").c_str(), at.c_str()), 0);
       },
       "it is a symbolic link, not a regular file"},
      {"link to a missing file outside",
       [](const std::string& at, const TempDir& outside) {
         ASSERT_EQ(::symlink(outside.sub("made").c_str(), at.c_str()), 0);
       },
       "it is a symbolic link, not a regular file"},
      {"FIFO", [](const std::string& at, const TempDir&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
      {"directory", [](const std::string& at, const TempDir&) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
       "it is a directory, not a regular file"},
      {"another user's file",
       [](const std::string& at, const TempDir&) {
         std::ofstream(at) << "tesmo-ingest record 1\n";
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
       },
       fmt::format("it is owned by user {}, not by the user running this program ({})", kOtherUser,
                   ::geteuid()),
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    for (const char* file : {"r.record", "r.record.lock"}) {
      SCOPED_TRACE(fmt::format("{} at {}", c.name, file));
      TempDir tmp;
      TempDir outside;
      outside.write("target", "outside");
      const StateDir dir = open_dir(tmp);
      c.plant(tmp.sub(file), outside);
      const std::string refusal = fmt::format("refusing {}: {}", tmp.sub(file), c.why);
      if (std::string_view(file) == "r.record") {
        auto read = RecordReader::open(dir, "r.record");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), RecordError::Kind::Refused);
        EXPECT_EQ(read.error().message(), refusal);
        auto header = read_record_header(dir, "r.record");
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error().message(), refusal);
      } else {
        auto lock = RecordLock::take(dir, "r.record");
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().message(), refusal);
      }
      EXPECT_THAT(entry_names(outside.path()), ElementsAre("target"));
      EXPECT_EQ(testing_support::read_file(outside.sub("target")), "outside");
    }
  }

  // Writing the record replaces a link in its place and never writes
  // through it.
  TempDir tmp;
  TempDir outside;
  outside.write("target", "outside");
  const StateDir dir = open_dir(tmp);
  ASSERT_EQ(::symlink(outside.sub("target").c_str(), tmp.sub("r.record").c_str()), 0);
  write_sample(dir, "r.record");
  EXPECT_TRUE(RecordReader::open(dir, "r.record"));
  EXPECT_EQ(testing_support::read_file(outside.sub("target")), "outside");
}

// Names a killed run may have left beside a record, and neighbours of
// them that are not its temporary files.
TEST(StateRecord, TheLockHolderRemovesTheStaleTemporariesOfItsRecordAlone) {
  TempDir tmp;
  TempDir outside;
  outside.write("target", "outside");
  const StateDir dir = open_dir(tmp);
  const std::string name = record_file_name("cmip6", "http://a:8983");
  const std::string neighbour = record_file_name("cmip6-old", "http://a:8983");

  // A real one: a run killed between naming its temporary and the rename,
  // which a directory in the record's place makes fail.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto pending = PendingFile::create_at(dir.fd(), name, dir.path_of(name));
    const bool made = pending && ::mkdir(tmp.sub(name).c_str(), 0700) == 0 &&
                      ::mkdir(tmp.sub(name + "/x").c_str(), 0700) == 0 && !pending->publish();
    ::_exit(made ? 0 : 1);  // as if killed: the temporary is not removed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(tmp.sub(name));
  std::vector<std::string> stale = entry_names(tmp.path());
  ASSERT_EQ(stale.size(), 1u);
  // The forms the temporaries of a record take: with a random part, and
  // with a process id and a number.
  for (const std::string& form : {"." + name + ".Ab3xY9", "." + name + ".4242.17"}) {
    tmp.write(form, "left");
    stale.push_back(form);
  }

  // Not the record's: another record's, another program's (NFS keeps files
  // removed while open as ".nfs..."), the record itself, names that only
  // begin like a temporary's.
  std::vector<std::string> others = {".nfs000000000012345600000001",
                                     "." + neighbour + ".Ab3xY9",
                                     name,
                                     "." + name + ".Ab3xY",
                                     "." + name + ".Ab3xY9z",
                                     "." + name + ".lock.Ab3xY9",
                                     "." + name + ".4242.",
                                     "." + name + ".42a.0",
                                     "." + name + "x.Ab3xY9"};
  for (const std::string& other : others) tmp.write(other, "kept");
  // Named as the record's, but not a regular file of this user.
  const std::string link = "." + name + ".L1nk00";
  ASSERT_EQ(::symlink(outside.sub("target").c_str(), tmp.sub(link).c_str()), 0);
  const std::string subdir = "." + name + ".D1r000";
  tmp.mkdir(subdir);
  std::vector<StaleTemporaries::Kept> kept = {{tmp.sub(subdir), "it is a directory, not a regular file"},
                                              {tmp.sub(link), "it is a symbolic link, not a regular file"}};
  others.insert(others.end(), {link, subdir});
  if (::geteuid() == 0) {
    const std::string foreign = "." + name + ".F0r31g";
    tmp.write(foreign, "theirs");
    ASSERT_EQ(::chown(tmp.sub(foreign).c_str(), kOtherUser, kOtherUser), 0);
    kept.push_back({tmp.sub(foreign), fmt::format("it is owned by user {}, not by the user running this "
                                                  "program (0)",
                                                  kOtherUser)});
    others.push_back(foreign);
  }

  auto lock = RecordLock::take(dir, name);
  ASSERT_TRUE(lock) << lock.error().message();
  others.push_back(name + ".lock");
  StaleTemporaries found = lock->remove_stale_temporaries(dir);
  std::vector<std::string> expected_removed;
  for (const std::string& s : stale) expected_removed.push_back(tmp.sub(s));
  std::sort(expected_removed.begin(), expected_removed.end());
  std::sort(found.removed.begin(), found.removed.end());
  EXPECT_EQ(found.removed, expected_removed);
  auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
  std::sort(found.kept.begin(), found.kept.end(), by_path);
  std::sort(kept.begin(), kept.end(), by_path);
  ASSERT_EQ(found.kept.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(found.kept[i].path, kept[i].path);
    EXPECT_EQ(found.kept[i].why, kept[i].why);
  }
  std::sort(others.begin(), others.end());
  EXPECT_EQ(entry_names(tmp.path()), others);
  EXPECT_EQ(testing_support::read_file(outside.sub("target")), "outside");
}

// A run of many datasets lists the state directory once: each record's
// lock holder takes its own temporaries from that listing (not its
// neighbour's, whose name begins like its own), passes over one that went
// since, and leaves one that came after the listing to the next run.
TEST(StateRecord, OneListingOfTheRunServesTheLockHolderOfEveryRecord) {
  TempDir tmp;
  const StateDir dir = open_dir(tmp);
  const std::string name = record_file_name("cmip6", "http://a:8983");
  const std::string neighbour = record_file_name("cmip6-old", "http://a:8983");
  for (const std::string& left :
       {"." + name + ".Ab3xY9", "." + name + ".4242.17", "." + neighbour + ".Ab3xY9", "." + neighbour + ".4242.17"}) {
    tmp.write(left, "left");
  }
  tmp.write(name, "record");
  const TemporaryNames listed = TemporaryNames::list(dir);
  ASSERT_FALSE(listed.failure());
  EXPECT_THAT(listed.of(name), ElementsAre("." + name + ".4242.17", "." + name + ".Ab3xY9"));
  tmp.write("." + name + ".Zz9zZ9", "after the listing");
  ASSERT_EQ(::unlink(tmp.sub("." + neighbour + ".4242.17").c_str()), 0);

  auto lock = RecordLock::take(dir, name);
  ASSERT_TRUE(lock) << lock.error().message();
  StaleTemporaries found = lock->remove_stale_temporaries(dir, listed);
  std::sort(found.removed.begin(), found.removed.end());
  EXPECT_THAT(found.removed, ElementsAre(tmp.sub("." + name + ".4242.17"), tmp.sub("." + name + ".Ab3xY9")));
  EXPECT_TRUE(found.kept.empty());

  auto neighbour_lock = RecordLock::take(dir, neighbour);
  ASSERT_TRUE(neighbour_lock) << neighbour_lock.error().message();
  found = neighbour_lock->remove_stale_temporaries(dir, listed);
  EXPECT_THAT(found.removed, ElementsAre(tmp.sub("." + neighbour + ".Ab3xY9")));
  EXPECT_TRUE(found.kept.empty());

  std::vector<std::string> left = {"." + name + ".Zz9zZ9", name, name + ".lock", neighbour + ".lock"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entry_names(tmp.path()), left);
}

TEST(StateRecord, UnchangedOnlyWithTheSameIdentityAndTimesOutsideTheLastTick) {
  const int64_t started_ns = 1000 * kSecond;
  const walk::DirStat was{7, 42, 500 * kSecond, 600 * kSecond};
  DirNode dir;
  dir.stat = was;
  struct Case {
    const char* name;
    walk::DirStat now;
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
    dir.complete = c.complete;
    EXPECT_EQ(unchanged(started_ns, dir, c.now), c.unchanged) << c.name;
  }
  // Changed within the granularity of the clock before the recording run
  // started: it may have changed again in the same tick, unseen.
  dir.complete = true;
  const walk::DirStat racy{7, 42, 500 * kSecond, started_ns - kTimestampGranularityNs / 2};
  dir.stat = racy;
  EXPECT_FALSE(unchanged(started_ns, dir, racy));
  // A directory the record holds only as the way to walked ones below it.
  dir.stat = was;
  dir.kind = DirNode::Kind::Above;
  EXPECT_FALSE(unchanged(started_ns, dir, was));
}

TEST(StateRecord, NamesAndLocksArePerDatasetAndSite) {
  // Names that share a prefix, or that one safe name would merge.
  const std::vector<std::string> names = {
      record_file_name("cmip6", "http://a:8983"), record_file_name("cmip6-old", "http://a:8983"),
      record_file_name("a/b", "http://a:8983"), record_file_name("a_b", "http://a:8983"),
      record_file_name("cmip6", "http://a:8983,b:8983")};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].find('/'), std::string::npos) << names[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_EQ(record_file_name("..", "s").front(), '_');

  TempDir tmp;
  const StateDir dir = open_dir(tmp);
  {
    auto first = RecordLock::take(dir, names[0]);
    ASSERT_TRUE(first) << first.error().message();
    auto second = RecordLock::take(dir, names[0]);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another run is using the record " + tmp.sub(names[0]));
    EXPECT_TRUE(RecordLock::take(dir, names[1]));
  }
  EXPECT_TRUE(RecordLock::take(dir, names[0]));
  // Nobody else can open the lock, and so hold it.
  struct stat st {};
  ASSERT_EQ(::stat(tmp.sub(names[0] + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Names one directory unchanged with the given subdirectories.
class OneKnown final : public walk::KnownDirs {
 public:
  OneKnown(std::string path, std::vector<std::string> subdirs)
      : path_(std::move(path)), subdirs_(std::move(subdirs)) {}
  const std::vector<std::string>* unchanged_subdirs(const std::string& path,
                                                    const walk::DirStat&) const override {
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
  for (const unsigned threads : {0u, 4u}) {
    walk::WalkPool pool(threads);
    walk::ParallelWalker walker(pool, tmp.sub("d"), {}, &known);
    std::vector<std::string> seen;
    while (auto result = walker.next()) {
      const auto& entry = std::get<walk::WalkEntry>(*result);
      std::string line = entry.path.substr(tmp.path().size() + 1);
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
}  // namespace tesmo::record
