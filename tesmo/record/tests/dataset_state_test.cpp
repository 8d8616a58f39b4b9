// The state record of a dataset across runs: when a record is trusted, what
// a walk takes from it, how its saving fails, and the racy-timestamp rule,
// with the wall clock and the cores' counts given by the test.

#include "tesmo/record/dataset_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace tesmo::record {
namespace {

using ::testing::ElementsAre;
using testing_support::TempDir;

constexpr int64_t kSecond = 1'000'000'000;

// The cores' counts, by directory; a directory not given holds nothing.
class CountsInMemory final : public CoreCounter {
 public:
  tl::expected<CoreCounts, std::string> count(std::string_view prefix) const override {
    if (failure) return tl::unexpected(*failure);
    const auto found = counts.find(std::string(prefix));
    return found == counts.end() ? CoreCounts{} : found->second;
  }
  std::map<std::string, CoreCounts> counts;
  std::optional<std::string> failure;
};

// A dataset "d" and its neighbour "d-old" that shares its prefix, with
// versions v1 and v10, and a state directory beside them.
class DatasetStateTest : public ::testing::Test {
 protected:
  DatasetStateTest() {
    tmp_.write("d/v1/a.nc", "");
    tmp_.write("d/v10/b.nc", "");
    tmp_.write("d/v10/sub/c.nc", "");
    tmp_.write("d-old/v1/x.nc", "");
    dataset_ = layout::Dataset{"d", tmp_.sub("d"), layout::Specification{}};
    options_.state_dir = tmp_.mkdir("state");
    options_.solr_site = "http://solr:8983";
    // Every directory was made long enough before the run.
    options_.wall_clock = [] { return system_wall_clock() + 10 * kSecond; };
  }

  std::unique_ptr<DatasetState> open(const std::string& walked) {
    auto state = DatasetState::open(counter_, dataset_, walked, options_);
    if (!state) throw std::runtime_error(state.error().message());
    return std::move(*state);
  }

  // Walks from `walked` as the engine does, with threads that read ahead
  // and ask the record at once, telling the state what it meets; each
  // regular file gives a document. Returns the directories read and found
  // unchanged, relative to the temporary directory.
  std::vector<std::string> walk(DatasetState& state, const std::string& walked) {
    walk::WalkPool pool(4);
    walk::ParallelWalker walker(pool, walked, state.walk_limits(), state.known());
    std::vector<std::string> dirs;
    while (auto result = walker.next()) {
      const auto& entry = std::get<walk::WalkEntry>(*result);
      state.tally().entry(entry);
      if (entry.is_file) state.tally().document();
      if (entry.dir) {
        dirs.push_back(entry.path.substr(tmp_.path().size() + 1) + (entry.unchanged ? " unchanged" : " read"));
      }
    }
    state.tally().end_walk();
    return dirs;
  }

  // A first run that records the whole dataset, the cores then holding
  // 3 files and 2 latest documents of it.
  void record_all() {
    auto first = open(dataset_.root());
    EXPECT_EQ(first->report().full_walk, "no record of an earlier run");
    walk(*first, dataset_.root());
    counter_.counts[dataset_.root()] = {3, 2};
    ASSERT_TRUE(first->save(counter_));
  }

  // The record of d in the state directory.
  std::string record_path() const {
    return options_.state_dir + "/" + record_file_name("d", "http://solr:8983\nfiles files\nlatest latest");
  }

  // Opens the record from `walked` (relative), walks and saves it with the
  // cores holding `counts` there; the directories the walk met.
  std::vector<std::string> walk_and_save(const std::string& walked, CoreCounts counts) {
    auto state = open(tmp_.sub(walked));
    std::vector<std::string> dirs = walk(*state, tmp_.sub(walked));
    counter_.counts[tmp_.sub(walked)] = counts;
    if (auto saved = state->save(counter_); !saved) ADD_FAILURE() << saved.error().message();
    return dirs;
  }

  // Replaces the record with one of the earlier format as the previous
  // release wrote it, with the same key, counts and directories: only its
  // first line tells it from a record of this run's configuration.
  void write_earlier_format() {
    std::ifstream in(record_path(), std::ios::binary);
    std::string earlier = "tesmo-ingest record 1\n";
    std::string line;
    std::getline(in, line);
    for (int i = 0; i < 3 && std::getline(in, line); ++i) earlier += line + "\n";
    in.close();
    earlier += fmt::format("count 3 2 {}\n", dataset_.root());
    struct stat st {};
    EXPECT_EQ(::stat(dataset_.root().c_str(), &st), 0);
    earlier += fmt::format("dir 1 {} {} {} {} 0 0 {}\nsub v1\nsub v10\n", st.st_dev, st.st_ino,
                           st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec,
                           st.st_ctim.tv_sec * kSecond + st.st_ctim.tv_nsec, dataset_.root());
    earlier += "end 0123456789abcdef\n";
    std::ofstream(record_path(), std::ios::binary | std::ios::trunc) << earlier;
  }

  TempDir tmp_;
  layout::Dataset dataset_;
  RecordOptions options_;
  CountsInMemory counter_;
};

TEST_F(DatasetStateTest, ATrustedRecordLeavesUnchangedDirectoriesUnread) {
  record_all();
  auto second = open(dataset_.root());
  ASSERT_NE(second->known(), nullptr);
  EXPECT_THAT(walk(*second, dataset_.root()),
              ElementsAre("d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v1 unchanged"));
  EXPECT_FALSE(second->seen().any_read());
  const IncrementalReport report = second->report();
  EXPECT_EQ(report.full_walk, "");
  EXPECT_EQ(report.unchanged_dirs, 4u);
  EXPECT_EQ(report.unchanged_files, 3u);
  EXPECT_EQ(second->seen().seen(tmp_.sub("d/v10")), SeenDirs::Seen::Unchanged);
  EXPECT_EQ(second->seen().seen(tmp_.sub("d-old")), std::nullopt);
}

// A directory changed within a tick of the clock before the run that
// recorded it may change again, unseen, in the same tick: the next run reads
// it again, as it reads one that changed since.
TEST_F(DatasetStateTest, DirectoriesChangedInTheTickOfTheRunAreReadAgain) {
  const struct {
    const char* name;
    int64_t clock_ahead;
    std::vector<std::string> second_walk;
  } cases[] = {
      {"made long before", 10 * kSecond,
       {"d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v1 unchanged"}},
      {"made in the run's tick", 0, {"d read", "d/v10 read", "d/v10/sub read", "d/v1 read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.state_dir = tmp_.mkdir(fmt::format("state-{}", c.clock_ahead));
    options_.wall_clock = [ahead = c.clock_ahead] { return system_wall_clock() + ahead; };
    record_all();
    auto second = open(dataset_.root());
    EXPECT_EQ(walk(*second, dataset_.root()), c.second_walk);
  }
}

// Whatever the record cannot vouch for is walked in full, and says why.
TEST_F(DatasetStateTest, ARecordThatCannotBeTrustedIsWalkedInFull) {
  record_all();
  const struct {
    const char* name;
    std::function<void()> change;
    std::string walked;
    std::string reason;
  } cases[] = {
      {"a document deleted by hand", [this] { counter_.counts[dataset_.root()].latest = 1; },
       "", "the cores hold other counts than the record"},
      {"the cores cannot be counted", [this] { counter_.failure = "connection refused"; }, "",
       "the cores could not be counted"},
      {"--full", [this] { options_.full = true; }, "", "--full"},
      {"another Solr site", [this] { options_.solr_site = "http://solr:8983,other:8983"; },
       "", "no record of an earlier run"},
      {"another files core", [this] { options_.files_core = "files2"; }, "",
       "no record of an earlier run"},
      {"a directory walked for the first time", [] {}, "d/v10",
       "the record has no counts for this directory"},
      // Last: it replaces the record.
      {"a record of the earlier format, with this run's key",
       [this] { write_earlier_format(); }, "", "the record was made for another configuration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CountsInMemory counter = counter_;
    const RecordOptions options = options_;
    c.change();
    const std::string walked = c.walked.empty() ? dataset_.root() : tmp_.sub(c.walked);
    auto state = open(walked);
    EXPECT_EQ(state->known(), nullptr);
    EXPECT_EQ(state->report().full_walk, c.reason);
    counter_ = counter;
    options_ = options;
  }
}

// A record of the earlier format holds none of what this run needs: the
// run after an upgrade reads every directory and replaces the record with
// one that the next run trusts.
TEST_F(DatasetStateTest, ARecordOfTheEarlierFormatIsWalkedInFullAndReplaced) {
  record_all();
  write_earlier_format();
  auto upgraded = open(dataset_.root());
  EXPECT_EQ(upgraded->known(), nullptr);
  EXPECT_EQ(upgraded->report().full_walk, "the record was made for another configuration");
  EXPECT_THAT(walk(*upgraded, dataset_.root()),
              ElementsAre("d read", "d/v10 read", "d/v10/sub read", "d/v1 read"));
  ASSERT_TRUE(upgraded->save(counter_));
  upgraded.reset();
  std::ifstream in(record_path(), std::ios::binary);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "tesmo-ingest record 2");
  auto next = open(dataset_.root());
  ASSERT_NE(next->known(), nullptr);
  EXPECT_THAT(walk(*next, dataset_.root()),
              ElementsAre("d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v1 unchanged"));
}

// A save that cannot count the cores leaves the last record, and says so.
TEST_F(DatasetStateTest, ASaveThatCannotCountLeavesTheLastRecord) {
  record_all();
  auto second = open(dataset_.root());
  tmp_.write("d/v2/new.nc", "");
  walk(*second, dataset_.root());
  counter_.failure = "Solr returned non-ok status: 503 Service Unavailable";
  auto saved = second->save(counter_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), RecordError::Kind::Uncounted);
  const std::string record = record_path();
  EXPECT_EQ(saved.error().message(),
            "cannot count the documents of dataset d under " + dataset_.root() +
                ": Solr returned non-ok status: 503 Service Unavailable; the record " + record +
                " of the last run stays");
  second.reset();
  counter_.failure.reset();
  auto third = open(dataset_.root());
  EXPECT_NE(third->known(), nullptr);
  EXPECT_THAT(walk(*third, dataset_.root()), testing::Contains("d read"));
}

// After a run that failed, only the counts change: the next run trusts the
// record with what the cores hold now and still reads what changed.
TEST_F(DatasetStateTest, ARecountKeepsTheDirectoriesAndTakesTheNewCounts) {
  record_all();
  auto failed = open(dataset_.root());
  walk(*failed, dataset_.root());
  counter_.counts[dataset_.root()] = {4, 3};
  ASSERT_TRUE(failed->recount(counter_));
  failed.reset();
  auto next = open(dataset_.root());
  EXPECT_NE(next->known(), nullptr);
  EXPECT_EQ(next->report().full_walk, "");
}

// Walks from directories below the root use and replace their part of the
// record, and leave the rest as it was: a later walk from above or from
// another directory finds what did not change unchanged. Without a record
// of the root, the record keeps the way down to each walked directory.
TEST_F(DatasetStateTest, WalksFromBelowReplaceTheirPartOfTheRecordAlone) {
  const struct {
    const char* name;
    bool record_root_first;
    const char* made;  // a new directory, made before the walks
    std::vector<std::string> walks;  // walked in turn, each saved
    std::vector<std::string> last_walk;
  } cases[] = {
      // v10 comes first in the walk, v1 after it.
      {"the first part below a recorded root", true, "d/v10/sub/new", {"d/v10", "d"},
       {"d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v10/sub/new unchanged", "d/v1 unchanged"}},
      {"the last part below a recorded root", true, "d/v1/new", {"d/v1", "d"},
       {"d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v1 unchanged", "d/v1/new unchanged"}},
      {"below, then above and below again", true, "d/v10/sub/new", {"d/v10/sub", "d", "d/v10/sub"},
       {"d/v10/sub unchanged", "d/v10/sub/new unchanged"}},
      {"siblings without a record of the root", false, "d/v1/new", {"d/v10", "d/v1", "d/v10", "d/v1"},
       {"d/v1 unchanged", "d/v1/new unchanged"}},
      {"siblings, then the one walked first", false, "d/v1/new", {"d/v1", "d/v10", "d/v1"},
       {"d/v1 unchanged", "d/v1/new unchanged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.state_dir = tmp_.mkdir(fmt::format("state-{}", c.name));
    counter_.counts.clear();
    if (c.record_root_first) record_all();
    // Made since the root was recorded: read by the first walk below it,
    // which makes its part of the record larger.
    tmp_.write(std::string(c.made) + "/new.nc", "");
    std::vector<std::string> dirs;
    for (const std::string& walked : c.walks) dirs = walk_and_save(walked, {1, 1});
    EXPECT_EQ(dirs, c.last_walk);
    // And from the root, whose record each walk kept whole: with new
    // counts, so that the record is written again as it was, and once more.
    if (c.record_root_first) {
      for (const CoreCounts counts : {CoreCounts{2, 2}, CoreCounts{2, 2}}) {
        std::vector<std::string> all = walk_and_save("d", counts);
        EXPECT_EQ(std::count(all.begin(), all.end(), std::string(c.made) + " unchanged"), 1);
        EXPECT_EQ(all.size(), 5u);
        EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const std::string& d) { return d.ends_with(" unchanged"); }));
      }
    }
    std::filesystem::remove_all(tmp_.sub(c.made));
  }
}

// A walk that changes one directory writes the record anew, copying what
// did not change; a walk that finds everything unchanged leaves the file as
// it is, the same file.
TEST_F(DatasetStateTest, OnlyAWalkThatFoundAChangeWritesTheRecord) {
  record_all();
  tmp_.write("d/v10/sub/new.nc", "");
  EXPECT_EQ(walk_and_save("d", {3, 2}),
            (std::vector<std::string>{"d unchanged", "d/v10 unchanged", "d/v10/sub read", "d/v1 unchanged"}));
  struct stat before {};
  ASSERT_EQ(::stat(record_path().c_str(), &before), 0);
  const std::string text = testing_support::read_file(record_path());
  EXPECT_EQ(walk_and_save("d", {3, 2}),
            (std::vector<std::string>{"d unchanged", "d/v10 unchanged", "d/v10/sub unchanged", "d/v1 unchanged"}));
  struct stat after {};
  ASSERT_EQ(::stat(record_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing_support::read_file(record_path()), text);
}

// What the walk says of the directories below where it started, for
// pruning: the nearest directory it read or found unchanged decides; below
// a read one, only what it met.
TEST_F(DatasetStateTest, WhatTheWalkSawOfEachDirectory) {
  record_all();
  std::filesystem::remove_all(tmp_.sub("d/v10/sub"));
  tmp_.write("d/v1/new.nc", "");
  auto state = open(dataset_.root());
  EXPECT_EQ(walk(*state, dataset_.root()),
            (std::vector<std::string>{"d unchanged", "d/v10 read", "d/v1 read"}));
  using Seen = SeenDirs::Seen;
  const std::vector<std::pair<std::string, std::optional<Seen>>> expected = {
      {"d", Seen::Unchanged},
      {"d/v10", Seen::Read},
      {"d/v10/sub", std::nullopt},  // gone from a directory read
      {"d/v10/sub/deeper", std::nullopt},
      {"d/v1", Seen::Read},
      // Below an unchanged directory nothing is gone, whether the walk met
      // it or not.
      {"d/v2", Seen::Unchanged},
      {"d-old", std::nullopt},
      {"d-old/v1", std::nullopt},
  };
  for (const auto& [dir, seen] : expected) EXPECT_EQ(state->seen().seen(tmp_.sub(dir)), seen) << dir;
  EXPECT_TRUE(state->seen().any_read());
  EXPECT_EQ(state->seen().read_tops(dataset_.root()),
            (std::vector<std::string>{tmp_.sub("d/v1"), tmp_.sub("d/v10")}));
}

}  // namespace
}  // namespace tesmo::record
