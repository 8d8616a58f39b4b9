// End-to-end tests of `ingest --incremental`: a run after an earlier one
// walks only the directories that changed, sends only what is new, and
// prunes, reconciles and repairs as a full run would.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmip5_cases.h"
#include "files.h"
#include "process.h"
#include "shared_solr.h"
#include "site.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ProcessResult;
using testing_support::Site;
using testing_support::sorted;
using testing_support::esgf;
using testing_support::sent_files;

// The directories of the tree at `root`, itself included.
int directories(const std::string& root) {
  int n = 1;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) n += entry.is_directory();
  return n;
}

class Incremental : public testing_support::SharedSolrTest<Incremental> {
 protected:
  // Two datasets whose roots and models share prefixes: d (EC-Earth3 and
  // EC-Earth3-Veg) and d-old beside it.
  Incremental() : site_(server_->port()), state_(site_.data("../state")) {
    site_.write_datasets(datasets_toml("cmip5"));
    for (const std::string& f : initial_) site_.file(f);
  }

  std::string datasets_toml(std::string_view d_format) const {
    return fmt::format(
        "[d]\nroot_dir = \"{}\"\ndrs_format = \"{}\"\n[d-old]\nroot_dir = \"{}\"\ndrs_format = "
        "\"cmip5\"\n",
        site_.data("d"), d_format, site_.data("d-old"));
  }

  // Directories made or changed just now may change again within the same
  // tick of the file system's clock: a record does not trust them. Tests
  // that expect a directory to be trusted settle the tree before the run
  // that records it: from then on their runs are those of a tesmo-ingest
  // whose clock runs ahead by more than the tick, instead of waiting the
  // tick out.
  void settle() const { settled_ = true; }
  // `options` with the program of the runs after settle().
  testing_support::ProcessOptions as_settled(testing_support::ProcessOptions options = {}) const {
    if (settled_) options.program = testing_support::tesmo_ingest_clock_ahead_binary();
    return options;
  }

  ProcessResult run(std::vector<std::string> extra = {}, testing_support::ProcessOptions options = {}) const {
    extra.insert(extra.begin(), {"--incremental", "--state-dir", state_});
    options.args.insert(options.args.begin(), "-v");
    return site_.ingest(extra, as_settled(std::move(options)));
  }

  // The first run, recording everything, with the tree settled before it.
  void record_all() const {
    settle();
    const ProcessResult first = run();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_THAT(first.out, HasSubstr("[d]\nsent    4\nskipped 0\nunchanged 0 directories holding 0 files\n"
                                     "walked in full: no record of an earlier run\n"));
    server_->clear_request_log();
  }

  std::string data(std::string_view relative) const { return site_.data(relative); }
  // The record files in the state directory.
  std::vector<std::string> records() const {
    std::vector<std::string> found;
    for (const auto& name : testing_support::entry_names(state_)) {
      if (name.size() > 7 && name.substr(name.size() - 7) == ".record") found.push_back(state_ + "/" + name);
    }
    return found;
  }

  // The record file of `dataset`.
  std::string record_of(std::string_view dataset) const {
    for (const auto& path : records()) {
      const std::string line = fmt::format("\ndataset {}\n", dataset);
      if (testing_support::read_file(path).find(line) != std::string::npos) return path;
    }
    ADD_FAILURE() << "no record of " << dataset;
    return {};
  }

  Site site_;
  const std::string state_;
  // Set by settle(): the runs from then on are the clock-ahead program's.
  mutable bool settled_ = false;
  const std::vector<std::string> initial_ = {
      "d/" + esgf("EC-Earth3", "v1", "tas"), "d/" + esgf("EC-Earth3", "v1", "pr"),
      "d/" + esgf("EC-Earth3-Veg", "v1", "tas"), "d/" + esgf("EC-Earth3-Veg", "v10", "tas"),
      "d-old/" + esgf("EC-Earth3", "v1", "tas")};
};

TEST_F(Incremental, UnchangedTreeSendsNothingAndLeavesTheIndexAsItWas) {
  record_all();
  const auto files_before = server_->files("files");
  const auto latest_before = server_->files("latest");
  ASSERT_EQ(files_before.size(), 5u);

  const std::string json = data("../report.json");
  const ProcessResult second = run({"--report-json", json});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const int d_dirs = directories(data("d"));
  EXPECT_THAT(second.out, HasSubstr(fmt::format(
                              "[d]\nsent    0\nskipped 0\nunchanged {} directories holding 4 files\ntook", d_dirs)));
  EXPECT_THAT(second.out, HasSubstr(fmt::format(
                              "[d-old]\nsent    0\nskipped 0\nunchanged {} directories holding 1 files\ntook",
                              directories(data("d-old")))));
  EXPECT_THAT(sent_files(*server_, "files"), IsEmpty());
  EXPECT_THAT(sent_files(*server_, "latest"), IsEmpty());
  EXPECT_EQ(server_->files("files"), files_before);
  EXPECT_EQ(server_->files("latest"), latest_before);

  const auto report = nlohmann::json::parse(testing_support::read_file(json));
  const auto& incremental = report["datasets"][0]["incremental"];
  EXPECT_EQ(incremental["unchanged_directories"], d_dirs);
  EXPECT_EQ(incremental["unchanged_files"], 4);
  EXPECT_EQ(incremental["walked_in_full"], false);
  EXPECT_TRUE(incremental["full_walk_reason"].is_null());

  // --full walks and sends everything again, and says so.
  const ProcessResult full = run({"--full"});
  ASSERT_EQ(full.status, 0) << full.out << full.err;
  EXPECT_THAT(full.out, HasSubstr("[d]\nsent    4\nskipped 0\nunchanged 0 directories holding 0 files\n"
                                  "walked in full: --full\n"));
  EXPECT_EQ(server_->files("files"), files_before);
}

TEST_F(Incremental, NewVersionIsSentAloneAndTakesOverLatest) {
  record_all();
  // A new version of EC-Earth3's tas; its neighbours EC-Earth3-Veg and the
  // pr variable stay as they were.
  const std::string v2 = "d/" + esgf("EC-Earth3", "v2", "tas");
  site_.file(v2);
  const ProcessResult second = run();
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(sent_files(*server_, "files"), site_.under({v2}));
  EXPECT_EQ(sent_files(*server_, "latest"), site_.under({v2}));
  EXPECT_THAT(second.out,
              HasSubstr("tesmo::drs::ingest: removed 1 superseded documents from collection latest"));
  // The report says so in d's block, after its unchanged directories.
  EXPECT_THAT(second.out, HasSubstr(" files\nremoved 1 superseded documents from collection latest\ntook    "));
  EXPECT_EQ(server_->files("latest"),
            site_.under({v2, "d/" + esgf("EC-Earth3", "v1", "pr"), "d/" + esgf("EC-Earth3-Veg", "v10", "tas"),
                   "d-old/" + esgf("EC-Earth3", "v1", "tas")}));
  EXPECT_EQ(server_->files("files").size(), 6u);
}

TEST_F(Incremental, PruneRemovesExactlyTheFilesThatAreGone) {
  // A second file beside the first one removed, so that the cap lets it go.
  const std::string kept = "d/" + esgf("EC-Earth3", "v1", "tas", "190001-194912");
  site_.file(kept);
  settle();
  ASSERT_EQ(run().status, 0);
  server_->clear_request_log();

  // Changed: EC-Earth3's v1/tas (a file removed) and, above it across
  // unchanged directories, EC-Earth3 itself (a stray file, which the layout
  // refuses); and the only file of EC-Earth3-Veg's v10/tas, whose name sorts
  // between those two.
  const std::string gone = "d/" + esgf("EC-Earth3", "v1", "tas");
  const std::string veg_gone = "d/" + esgf("EC-Earth3-Veg", "v10", "tas");
  std::filesystem::remove(data(gone));
  std::filesystem::remove(data(veg_gone));
  site_.file("d/act/prod/INST/EC-Earth3/README");
  const ProcessResult second = run({"--prune"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // Each once, though only a few documents were read and the cap weighs
  // them against all of the dataset's.
  EXPECT_THAT(second.out, HasSubstr("tesmo::drs::ingest: pruned 2 documents from collection files"));
  EXPECT_THAT(second.out, HasSubstr("tesmo::drs::ingest: pruned 2 documents from collection latest"));
  // The directory changed: what is left in it is read and sent again.
  EXPECT_EQ(sent_files(*server_, "files"), site_.under({kept}));
  std::vector<std::string> left = {kept};
  for (const auto& f : initial_) {
    if (f != gone && f != veg_gone) left.push_back(f);
  }
  EXPECT_EQ(server_->files("files"), site_.under(left));
  // EC-Earth3-Veg's newest version is gone: its older one, in a directory
  // that did not change, is latest again, as after a walk of everything.
  EXPECT_THAT(second.out, HasSubstr("sent 1 documents of older versions to collection latest"));
  EXPECT_EQ(server_->files("latest"),
            site_.under({kept, "d/" + esgf("EC-Earth3", "v1", "pr"), "d/" + esgf("EC-Earth3-Veg", "v1", "tas"),
                   "d-old/" + esgf("EC-Earth3", "v1", "tas")}));
  // The report counts the prune and what it put back, in d's block after
  // its unchanged directories, and in the run's totals.
  EXPECT_THAT(second.out, HasSubstr(" files\npruned 2 documents from collection files\n"
                                    "pruned 2 documents from collection latest\n"
                                    "restored 1 documents of older versions to collection latest\ntook    "));
  EXPECT_THAT(second.out, HasSubstr("\n\ntotal pruned 2 documents from collection files\n"
                                    "total pruned 2 documents from collection latest\n"
                                    "total restored 1 documents of older versions to collection latest\n"
                                    "total time took "));
}

// A record that cannot be written is a warning, and the dataset's block
// and its JSON say so; the next run, without one, walks in full.
TEST_F(Incremental, RecordThatCannotBeWrittenIsInTheReport) {
  // d's first run has no record to check: its first search is the count
  // of the cores for the record that would replace it.
  server_->set_fault(testing_support::answering("", "select", 500, "\"busy\""));
  const std::string report = data("../report.json");
  const ProcessResult first = run({"--dataset", "d", "--keep-superseded", "--report-json", report});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string counting = "cannot count the documents of dataset d under " + data("d") +
                               ": Solr returned non-ok status: 500 Internal Server Error";
  const std::string reason = counting + "\nbusy; the record ";
  // The report's line shows the line feed of Solr's answer escaped.
  EXPECT_THAT(first.out, HasSubstr("walked in full: no record of an earlier run\nrecord not written: " +
                                   counting + "\\nbusy; the record "));
  const auto json = nlohmann::json::parse(testing_support::read_file(report));
  const nlohmann::json& incremental = json["datasets"][0]["incremental"];
  EXPECT_THAT(incremental["record_error"].get<std::string>(), testing::StartsWith(reason)) << json;
  EXPECT_THAT(records(), IsEmpty());

  server_->clear_faults();
  const ProcessResult second = run({"--dataset", "d", "--keep-superseded", "--report-json", report});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("walked in full: no record of an earlier run\ntook    "));
  EXPECT_THAT(second.out, Not(HasSubstr("record not written")));
  const auto written = nlohmann::json::parse(testing_support::read_file(report));
  EXPECT_TRUE(written["datasets"][0]["incremental"]["record_error"].is_null()) << written;
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Incremental, DocumentsDeletedInSolrByHandAreSentAgain) {
  record_all();
  const auto before = server_->files("files");
  // Someone deletes a document by hand: the count no longer matches.
  const auto reply = server_->request(
      "POST", "/solr/files/update?commit=true",
      nlohmann::json{{"delete", site_.under({"d/" + esgf("EC-Earth3-Veg", "v1", "tas"),
                                       "d/" + esgf("EC-Earth3-Veg", "v10", "tas")})}}
          .dump(),
      "application/json");
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_EQ(server_->files("files").size(), before.size() - 2);

  const ProcessResult second = run();
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("collection files holds 2 documents of dataset d under " +
                                    data("d") +
                                    ", but the record of the last run says 4: walking the dataset in full"));
  EXPECT_THAT(second.out, HasSubstr("[d]\nsent    4\n"));
  EXPECT_THAT(second.out, HasSubstr("[d-old]\nsent    0\n"));
  EXPECT_EQ(server_->files("files"), before);
}

TEST_F(Incremental, ChangedLayoutOfOneDatasetWalksThatDatasetInFull) {
  record_all();
  // The same tree read as CMOR: another layout, so no record of d holds;
  // d-old's table is unchanged.
  site_.write_datasets(datasets_toml("cmor"));
  const ProcessResult second = run();
  EXPECT_THAT(second.out, HasSubstr("was made for another configuration or revision"));
  EXPECT_THAT(second.out, HasSubstr("walked in full: the record was made for another configuration\n"));
  EXPECT_THAT(second.out, HasSubstr("[d-old]\nsent    0\nskipped 0\nunchanged 12 directories"));

  // A dataset taken out of the configuration leaves its record, which -v lists.
  site_.write_datasets(fmt::format("[d]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n", data("d")));
  const ProcessResult third = run();
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_THAT(third.out, HasSubstr(".record is the record of dataset d-old, which is not configured; it "
                                   "may be deleted"));
  EXPECT_THAT(third.out, Not(HasSubstr("is the record of dataset d,")));
}

TEST_F(Incremental, DataDirUsesAndUpdatesItsPartOfTheRecord) {
  record_all();
  const std::string veg = data("d/act/prod/INST/EC-Earth3-Veg");
  const std::string added = "d/" + esgf("EC-Earth3-Veg", "v10", "pr");
  site_.file(added);
  settle();
  // The record holds no counts for this directory yet: it is walked in full.
  const ProcessResult first = run({"--data-dir", veg});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("[d]\nsent    3\n"));
  EXPECT_THAT(first.out, HasSubstr("walked in full: the record has no counts for this directory\n"));

  // The whole dataset is unchanged since, and so is its neighbour model.
  server_->clear_request_log();
  const ProcessResult whole = run();
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_THAT(whole.out, HasSubstr("[d]\nsent    0\n"));

  // From the directory again: only what changed below it.
  const std::string more = "d/" + esgf("EC-Earth3-Veg", "v1", "pr");
  site_.file(more);
  const ProcessResult again = run({"--data-dir", veg});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(sent_files(*server_, "files"), site_.under({more}));
  EXPECT_EQ(server_->files("files").size(), 7u);
}

TEST_F(Incremental, InterruptedRunKeepsTheLastRecordAndTheNextRunSendsWhatChanged) {
  record_all();
  const std::vector<std::string> added = {"d/" + esgf("EC-Earth3", "v2", "tas"),
                                          "d/" + esgf("EC-Earth3", "v2", "pr")};
  for (const auto& f : added) site_.file(f);
  testing_support::SolrFault updates;
  updates.core = "files";
  updates.handler = "update/json/docs";
  updates.times = 0;
  const testing_support::HeldRequests held(*server_, updates);
  // SIGINT once the first batch is held by the server; the batch is let go
  // once the run has taken the signal.
  testing_support::ProcessOptions options;
  options.signals = {
      {"flushing 1 documents in buffer to collection files", 0, [&] { held.await_arrived(1); }},
      {"", SIGINT, [&] { held.release(); }}};
  const ProcessResult stopped = run({"--batch-size", "1"}, options);
  ASSERT_EQ(stopped.status, 130) << stopped.out << stopped.err;
  server_->clear_faults();
  server_->clear_request_log();

  const ProcessResult next = run();
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(sent_files(*server_, "files"), site_.under(added));
  EXPECT_EQ(server_->files("files").size(), 7u);
}

TEST_F(Incremental, SecondRunOnARecordInUseFailsOnlyThatDataset) {
  record_all();
  const std::string d_record = record_of("d");
  ASSERT_FALSE(d_record.empty());

  // The first run holds d's record while Solr holds its batch.
  site_.file("d/" + esgf("EC-Earth3", "v2", "tas"));
  settle();
  ProcessResult first;
  std::jthread runner;
  testing_support::SolrFault batch;
  batch.core = "files";
  batch.handler = "update/json/docs";
  const testing_support::HeldRequests held(*server_, batch);
  // Of d alone, so that d-old's record is free whenever the second run
  // comes.
  runner = std::jthread([&] { first = run({"--dataset", "d"}); });
  held.await_arrived(1);
  // Another process's lock on the record shows through F_OFD_GETLK.
  const int fd = ::open((d_record + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  ::close(fd);
  ASSERT_NE(probe.l_type, F_UNLCK);

  const ProcessResult second = run();
  held.release();
  runner.join();
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.out, HasSubstr("error while processing a DRS dataset: error using the record of "
                                    "the last run"));
  EXPECT_THAT(second.out, HasSubstr("another run is using the record " + d_record));
  EXPECT_THAT(second.out, HasSubstr("[d-old]\nsent    0\n"));
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("[d]\nsent    1\n"));

  // The first run's record stands: nothing is sent again.
  server_->clear_request_log();
  const ProcessResult third = run();
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_THAT(sent_files(*server_, "files"), IsEmpty());
}

// The state directory may be one that others can write: what they plant at
// the name of a record or of its lock fails that dataset alone, by name,
// and is neither followed nor replaced.
TEST_F(Incremental, WhatIsPlantedAtARecordOrItsLockFailsThatDatasetAlone) {
  record_all();
  const std::string record = record_of("d");
  ASSERT_FALSE(record.empty());
  const std::string d_old = testing_support::read_file(record_of("d-old"));
  const testing_support::TempDir outside;
  const std::string target = outside.write("target", "outside");
  struct Case {
    std::string at;
    std::function<int(const std::string&)> plant;
    std::string why;
  };
  const std::string link = "it is a symbolic link, not a regular file";
  const std::vector<Case> cases = {
      {record + ".lock", [&](const std::string& at) { return ::symlink(target.c_str(), at.c_str()); }, link},
      {record + ".lock",
       [&](const std::string& at) { return ::symlink(outside.sub("made").c_str(), at.c_str()); }, link},
      {record, [&](const std::string& at) { return ::symlink(target.c_str(), at.c_str()); }, link},
      {record, [](const std::string& at) { return ::mkfifo(at.c_str(), 0600); },
       "it is a FIFO, not a regular file"},
      {record, [](const std::string& at) { return ::mkdir(at.c_str(), 0700); },
       "it is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at + ": " + c.why);
    std::filesystem::rename(c.at, c.at + ".saved");
    ASSERT_EQ(c.plant(c.at), 0);
    // With -v, the listing of the records reads them too.
    const ProcessResult planted = run();
    EXPECT_EQ(planted.status, 1);
    EXPECT_THAT(planted.out, HasSubstr("error while processing a DRS dataset: error using the record of "
                                       "the last run"));
    EXPECT_THAT(planted.out, HasSubstr(fmt::format("refusing {}: {}", c.at, c.why)));
    EXPECT_THAT(planted.out, HasSubstr("[d-old]\nsent    0\n"));
    EXPECT_THAT(sent_files(*server_, "files"), IsEmpty());
    EXPECT_EQ(testing_support::read_file(record_of("d-old")), d_old);
    EXPECT_THAT(testing_support::entry_names(outside.path()), ElementsAre("target"));
    EXPECT_EQ(testing_support::read_file(target), "outside");
    std::filesystem::remove(c.at);
    std::filesystem::rename(c.at + ".saved", c.at);
  }
  const ProcessResult mended = run();
  ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_THAT(mended.out, HasSubstr("[d]\nsent    0\n"));
}

// A run as root in a state directory that everyone may write (mode 1777):
// another account's files with the names of a lock and of temporary files
// are left alone, and nothing outside is touched.
TEST_F(Incremental, AnotherAccountsFilesInAWorldWritableStateDirectoryAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of another account";
  record_all();
  ASSERT_EQ(::chmod(state_.c_str(), 01777), 0);
  const testing_support::TempDir outside;
  const std::string target = outside.write("target", "outside");
  const std::string d_lock = record_of("d") + ".lock";
  const std::string d_old = record_of("d-old");
  const std::string name = d_old.substr(d_old.rfind('/') + 1);
  const std::string temporary = state_ + "/." + name + ".Ab3xY9";
  const std::string temporary_link = state_ + "/." + name + ".L1nk00";
  std::filesystem::remove(d_lock);
  std::ofstream(d_lock) << "";
  std::ofstream(temporary) << "theirs";
  ASSERT_EQ(::symlink(target.c_str(), temporary_link.c_str()), 0);
  for (const std::string& theirs : {d_lock, temporary, temporary_link}) {
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0) << theirs;
  }

  const ProcessResult second = run();
  EXPECT_EQ(second.status, 1);
  const std::string not_ours = "it is owned by user 65534, not by the user running this program (0)";
  EXPECT_THAT(second.out, HasSubstr(fmt::format("refusing {}: {}", d_lock, not_ours)));
  EXPECT_THAT(second.out, HasSubstr(fmt::format(
                              "left {} alone, which has the name of a temporary file of the record: {}",
                              temporary, not_ours)));
  EXPECT_THAT(second.out, HasSubstr(fmt::format(
                              "left {} alone, which has the name of a temporary file of the record: it is "
                              "a symbolic link, not a regular file",
                              temporary_link)));
  EXPECT_THAT(second.out, HasSubstr("[d-old]\nsent    0\n"));
  EXPECT_EQ(testing_support::read_file(temporary), "theirs");
  EXPECT_TRUE(std::filesystem::is_symlink(temporary_link));
  EXPECT_THAT(testing_support::entry_names(outside.path()), ElementsAre("target"));
  EXPECT_EQ(testing_support::read_file(target), "outside");
}

// Temporary files of a record that a killed run left, in the forms the
// atomic write gives them, go with the next run that holds that record's
// lock; a neighbour record's and another program's stay.
TEST_F(Incremental, TheNextRunRemovesTheTemporaryFilesAKilledRunLeft) {
  record_all();
  // Made by the first run, the state directory is its user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(state_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string d = record_of("d");
  const std::string d_old = record_of("d-old");
  const auto hidden = [&](const std::string& record, std::string_view suffix) {
    return fmt::format("{}/.{}.{}", state_, record.substr(record.rfind('/') + 1), suffix);
  };
  const std::vector<std::string> stale = {hidden(d, "Ab3xY9"), hidden(d, "4242.0")};
  const std::vector<std::string> kept = {hidden(d_old, "Ab3xY9"), state_ + "/.nfs00000000000abcde00000001"};
  for (const std::string& path : stale) std::ofstream(path) << "tesmo-ingest record 1\n";
  for (const std::string& path : kept) std::ofstream(path) << "kept";

  const ProcessResult second = run({"--dataset", "d"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  for (const std::string& path : stale) {
    EXPECT_THAT(second.out, HasSubstr(fmt::format(
                                "removed {}, a temporary file of the record that an earlier run left",
                                path)));
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  for (const std::string& path : kept) EXPECT_EQ(testing_support::read_file(path), "kept") << path;
  EXPECT_THAT(second.out, HasSubstr("[d]\nsent    0\n"));
}

TEST_F(Incremental, CorruptRecordIsAWarningAndAFullWalk) {
  record_all();
  for (const auto& path : records()) {
    std::string text = testing_support::read_file(path);
    text[text.size() / 2] ^= 1;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  const ProcessResult second = run();
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("WARN"));
  EXPECT_THAT(second.out, HasSubstr("walking the dataset in full: "));
  EXPECT_THAT(second.out, HasSubstr("[d]\nsent    4\n"));
  EXPECT_THAT(second.out, HasSubstr("walked in full: the record cannot be read\n"));

  // The record was written anew and is trusted again (once the tree is
  // settled, which it is by now).
  const ProcessResult third = run();
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_THAT(third.out, HasSubstr("[d]\nsent    0\n"));
}

// A link whose directory the record holds, and whose target has been
// replaced since by a link to the directory that holds every dataset: the
// link's own directory is unchanged and taken from the record, and the link
// is a loop all the same, at this run and the next. Nothing of the sibling
// dataset comes in, and pruning takes nothing away.
TEST_F(Incremental, RecordedDirectoryThatNowLeadsAboveTheRootIsALoop) {
  const std::string away = site_.dir("away");
  const std::string up = data("d/act/up");
  ASSERT_EQ(::symlink(away.c_str(), up.c_str()), 0);
  record_all();
  const auto before = server_->files("files");
  std::filesystem::remove(away);
  ASSERT_EQ(::symlink(data("").c_str(), away.c_str()), 0);

  for (const char* run_name : {"from the record", "read again"}) {
    SCOPED_TRACE(run_name);
    const ProcessResult next = run({"--prune"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out,
                HasSubstr("File system loop found: " + up + " points to an ancestor " + data("")));
    EXPECT_THAT(next.out, HasSubstr("[d]\nsent    0\nskipped 1\nunchanged "));
    EXPECT_THAT(sent_files(*server_, "files"), IsEmpty());
    EXPECT_EQ(server_->files("files"), before);
  }
}

// A routine withdrawal: the newest version of one variable of a small
// dataset is removed from disk, and its older version takes its place in
// latest. A plain run's walk sends the older version; an incremental run
// finds its directory unchanged and puts it back after pruning. The cap
// weighs what goes against what each core holds with what the run puts
// back, so both runs decide alike, with or without the commits at the end
// of the cron recipe. A withdrawal that leaves latest with less than half
// of it is refused by both, with the same figures.
TEST_F(Incremental, WithdrawalOfANewestVersionIsPrunedAsByAPlainRun) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // Four files in v2 and three in v0 beside v1's one: the files core
    // keeps more than half, latest would not.
    bool refused;
  };
  const Case cases[] = {
      {"incremental", {"--incremental", "--prune"}, false},
      {"incremental, commits at the end (the nightly cron job)",
       {"--incremental", "--prune", "--commit", "end"}, false},
      {"plain", {"--prune"}, false},
      {"full walk, commits at the end (the weekly cron job)",
       {"--full", "--prune", "--commit", "end"}, false},
      {"incremental dry run", {"--incremental", "--prune-dry-run"}, false},
      {"incremental, too much gone", {"--incremental", "--prune", "--commit", "end"}, true},
      {"plain, too much gone", {"--prune", "--commit", "end"}, true},
  };
  const auto tas = [](std::string_view version, int period) {
    return "w/" + esgf("EC-Earth3", version, "tas", fmt::format("{0}01-{1}12", 1850 + 50 * period, 1899 + 50 * period));
  };
  std::vector<std::unique_ptr<Site>> sites;
  for (const Case& c : cases) {
    const Site& site = *sites.emplace_back(std::make_unique<Site>(server_->port()));
    site.write_datasets(fmt::format("[w]\nroot_dir = \"{}\"\ndrs_format = \"cmip5\"\n", site.data("w")));
    // tas in v1 and v2, pr in v1 alone, and EC-Earth3-Veg's tas in v2,
    // which shares a prefix and stays.
    site.file(tas("v1", 0));
    for (int period = 0; period < (c.refused ? 4 : 2); ++period) site.file(tas("v2", period));
    for (int period = 0; period < (c.refused ? 3 : 0); ++period) site.file(tas("v0", period));
    site.file("w/" + esgf("EC-Earth3", "v1", "pr"));
    site.file("w/" + esgf("EC-Earth3-Veg", "v2", "tas"));
  }
  settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Site& site = *sites[i];
    SCOPED_TRACE(c.name);
    server_->clear("files");
    server_->clear("latest");
    const std::string state = site.data("../state");
    const ProcessResult first = site.ingest({"--incremental", "--full", "--state-dir", state}, as_settled());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto files_before = server_->files("files");
    const auto latest_before = server_->files("latest");
    std::filesystem::remove_all(site.data("w/act/prod/INST/EC-Earth3/exp/mon/atmos/Amon/r1i1p1/v2"));

    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--state-dir", state});
    testing_support::ProcessOptions verbose;
    verbose.args = {"-v"};
    const ProcessResult second = site.ingest(options, as_settled(verbose));
    if (c.refused) {
      EXPECT_EQ(second.status, 1) << second.out << second.err;
      EXPECT_THAT(second.out, HasSubstr("pruning would remove 4 of the 7 documents of collection latest"));
      EXPECT_EQ(server_->files("files"), files_before);
      continue;
    }
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    if (std::find(c.options.begin(), c.options.end(), "--prune-dry-run") != c.options.end()) {
      EXPECT_THAT(second.out, HasSubstr("prune dry run: 2 of the 4 documents of collection latest under " +
                                        site.data("w") +
                                        " would be pruned, and 1 documents of older versions sent in their place"));
      EXPECT_EQ(server_->files("files"), files_before);
      EXPECT_EQ(server_->files("latest"), latest_before);
      continue;
    }
    // Only the incremental run did not walk v1 and puts it back itself.
    EXPECT_EQ(second.out.find("sent 1 documents of older versions to collection latest") != std::string::npos,
              c.options[0] == "--incremental");
    std::vector<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site.data("w"))) {
      if (entry.is_regular_file()) on_disk.push_back(entry.path().string());
    }
    EXPECT_EQ(server_->files("files"), sorted(on_disk));
    EXPECT_EQ(server_->files("latest"),
              sorted({site.data(tas("v1", 0)), site.data("w/" + esgf("EC-Earth3", "v1", "pr")),
                      site.data("w/" + esgf("EC-Earth3-Veg", "v2", "tas"))}));
  }
}

TEST_F(Incremental, CatalogHasNoRecord) {
  const ProcessResult run = site_.run({"catalog", "--output", data("../cat"), "--incremental"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("'--incremental' is for ingest only"));
}

// A file system mounted inside the tree at the recording run and unmounted
// since: its mount point is an empty directory below a parent that did not
// change. Pruning refuses below it even for one document of many.
TEST_F(Incremental, PruningRefusesBelowAnUnmountedFileSystem) {
  const std::string mount_point = site_.dir("d/act/prod/INST/EC-Earth3-Veg/exp/mon/atmos/Amon/r1i1p1/v10");
  std::filesystem::remove_all(mount_point + "/tas");
  if (::mount("tesmo-test", mount_point.c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::string below = "d/" + esgf("EC-Earth3-Veg", "v10", "tas");
  site_.file(below);
  for (int i = 0; i < 20; ++i) site_.file("d/" + esgf(fmt::format("EC-Earth3-CC{}", i), "v1", "tas"));
  settle();
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(::umount2(mount_point.c_str(), 0), 0);

  const ProcessResult second = run({"--prune"});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_THAT(second.out, HasSubstr(mount_point + " was a mount point at the last run"));
  EXPECT_THAT(second.out, HasSubstr("it may be an unmounted file system (refused by the "
                                    "empty-directory guard; --prune-force prunes anyway)"));
  EXPECT_THAT(server_->files("files"), testing::Contains(data(below)));
}

}  // namespace
