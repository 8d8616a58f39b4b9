#include "tesmo/engine/ingest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "memory_destination.h"
#include "temp_dir.h"
#include "tesmo/engine/run_datasets.h"
#include "tesmo/engine/worker.h"

namespace tesmo::engine {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using in_memory::MemoryDestination;

// A client whose every request fails at once: nothing listens on port 1.
solr::Solr unreachable_solr() {
  solr::ClientOptions options;
  options.retry.retries = 0;
  return *solr::Solr::create("127.0.0.1", 1, std::nullopt, options);
}

// A run that sends `batch_size` documents per request.
RunRequest request(uint64_t batch_size, std::optional<std::string> data_dir = std::nullopt,
                   unsigned walk_threads = RunRequest::kDefaultWalkThreads) {
  RunRequest run;
  run.batch_size = batch_size;
  run.data_dir = std::move(data_dir);
  run.walk_threads = walk_threads;
  return run;
}

layout::Dataset cmor_dataset(std::string name, std::string root) {
  return layout::Dataset{std::move(name), std::move(root), layout::Specification{}};
}

// Collects the log lines written while alive, at the given maximum level.
class CapturedLog {
 public:
  explicit CapturedLog(log::Level level) {
    log::set_styled(false);
    log::set_max_level(level);
    log::set_writer([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~CapturedLog() {
    log::set_writer({});
    log::set_max_level(log::Level::Off);
  }
  // Set and read only while no other thread logs.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

TEST(IngestError, MessagesAndCauseChains) {
  const solr::SolrError boom = solr::SolrError::ResponseNotOk{500, "boom"};
  const IngestError insert = index::IndexError::insert_fail(boom);
  const std::string loop = "File system loop found: /r/a points to an ancestor /r";
  const IngestError walk = IngestError::walk_directory(loop);
  const IngestError absolute_path =
      IngestError::absolute_path("No such file or directory (os error 2)");
  const IngestError invalid = IngestError::invalid_data_dir();

  EXPECT_EQ(insert.message(), "error inserting into store");
  EXPECT_THAT(insert.sources(), ElementsAre(boom.message()));
  EXPECT_EQ(walk.message(),
            "error while walking the directory structure: File system loop found: /r/a points to "
            "an ancestor /r");
  EXPECT_THAT(walk.sources(), ElementsAre(loop));
  EXPECT_EQ(absolute_path.message(), "error getting absolute path for data-dir");
  EXPECT_THAT(absolute_path.sources(), ElementsAre("No such file or directory (os error 2)"));
  EXPECT_EQ(invalid.message(), "Given data-dir was not contained in any known dataset");
  EXPECT_TRUE(invalid.sources().empty());
}

// A start directory that does not exist fails its dataset before anything
// is sent.
TEST(Ingest, DataDirSelectsTheFirstEnclosingDatasetByWholeComponents) {
  TempDir tmp;
  const std::string outer = tmp.sub("data");
  const std::string inner = tmp.sub("data/x");
  const layout::Config config{{cmor_dataset("outer", outer), cmor_dataset("inner", inner)}};
  const layout::Config reversed{{cmor_dataset("inner", inner), cmor_dataset("outer", outer)}};

  const struct {
    const layout::Config* config;
    std::string data_dir;
    const char* chosen;  // nullptr: InvalidDataDir
  } cases[] = {
      {&config, inner + "/missing", "outer"},
      {&reversed, inner + "/missing", "inner"},
      {&reversed, inner, "inner"},
      {&reversed, tmp.sub("data/xy"), "outer"},
      {&reversed, inner + "/../../data/x/./sub", "inner"},
      {&config, tmp.sub("datax"), nullptr},
      {&config, tmp.path(), nullptr},
  };
  for (const auto& c : cases) {
    MemoryDestination memory;
    auto report = run_datasets(*c.config, request(10, c.data_dir), memory);
    if (c.chosen == nullptr) {
      ASSERT_FALSE(report) << c.data_dir;
      EXPECT_EQ(report.error().kind(), IngestError::Kind::InvalidDataDir);
      continue;
    }
    ASSERT_TRUE(report) << c.data_dir << ": " << report.error().message();
    EXPECT_TRUE(report->datasets.empty()) << c.data_dir;
    ASSERT_EQ(report->failures.size(), 1u) << c.data_dir;
    EXPECT_EQ(report->failures[0].dataset, c.chosen) << c.data_dir;
    EXPECT_EQ(report->selected(), 1u);
  }
}

TEST(Ingest, WithoutDatasetsTheReportIsEmpty) {
  MemoryDestination memory;
  auto report = run_datasets(layout::Config{}, request(1000), memory);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->datasets.empty());
}

TEST(Ingest, RelativeDataDirWithoutAWorkingDirectory) {
  TempDir tmp;
  const std::string gone = tmp.mkdir("gone");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  MemoryDestination memory;
  auto report = run_datasets(layout::Config{{cmor_dataset("d", "/")}}, request(10, std::string("x")), memory);
  ASSERT_EQ(::chdir(previous), 0);

  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), IngestError::Kind::AbsolutePath);
  EXPECT_THAT(report.error().sources(), ElementsAre("No such file or directory (os error 2)"));
}

// The worker fails on its first flush while its walker still has more than
// the channels hold to send: the walker finds the worker gone and says so, and
// the worker only returns after the walker has stopped.
// Each failing dataset is in `failures`, in selection order, with its error
// and causes, and its error line names it; the others are reported as usual.
TEST(Ingest, FailedDatasetsAreListedAndLoggedByName) {
  TempDir tmp;
  const layout::Config config{{cmor_dataset("a", tmp.mkdir("a")), cmor_dataset("b", tmp.sub("b")),
                       cmor_dataset("c", tmp.mkdir("c")), cmor_dataset("d", tmp.sub("d"))}};
  std::vector<std::string> lines;
  tl::expected<IngestReport, IngestError> report;
  {
    CapturedLog log(log::Level::Error);
    MemoryDestination memory;
    report = run_datasets(config, request(10), memory);
    lines = log.lines();
  }
  ASSERT_TRUE(report);
  ASSERT_EQ(report->datasets.size(), 2u);
  EXPECT_EQ(report->datasets[0].dataset.name, "a");
  EXPECT_EQ(report->datasets[1].dataset.name, "c");
  EXPECT_EQ(report->selected(), 4u);
  ASSERT_EQ(report->failures.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const DatasetFailure& failure = report->failures[i];
    const std::string name = i == 0 ? "b" : "d";
    const std::string walk_error =
        "IO error for operation on " + tmp.sub(name) + ": No such file or directory (os error 2)";
    EXPECT_EQ(failure.dataset, name);
    EXPECT_EQ(failure.message, "error while walking the directory structure: " + walk_error);
    EXPECT_THAT(failure.causes, ElementsAre(walk_error));
    EXPECT_FALSE(failure.crashed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[i], HasSubstr(" ERROR tesmo::drs::ingest: error while processing a DRS "
                                    "dataset: " + failure.message + " cause=\"" + walk_error +
                                    "\" dataset=\"" + name + "\"\n"));
  }
}

// The start path itself must be readable, whatever the error; a start that
// is a regular file is one file.
TEST(IngestDataset, StartPathThatCannotBeReadFailsTheDataset) {
  TempDir tmp;
  const std::string file = tmp.write("file.nc", "");
  const std::string broken = tmp.sub("broken");
  ASSERT_EQ(::symlink(tmp.sub("nowhere").c_str(), broken.c_str()), 0);
  const std::string self = tmp.sub("self");
  ASSERT_EQ(::symlink(self.c_str(), self.c_str()), 0);
  const std::string locked = tmp.mkdir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const struct {
    std::string start;
    std::string error;  // empty: no failure
  } cases[] = {
      {tmp.sub("missing"), "No such file or directory (os error 2)"},
      {broken, "No such file or directory (os error 2)"},
      {self, "Too many levels of symbolic links (os error 40)"},
      {locked, ::geteuid() == 0 ? "" : "Permission denied (os error 13)"},
      {file, ""},
  };
  for (const auto& c : cases) {
    MemoryDestination memory;
    auto report = run_dataset(cmor_dataset("d", tmp.path()), c.start, request(10), {}, nullptr, memory);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << c.start << ": " << report.error().message();
      EXPECT_EQ(report->sent, 0u);
      EXPECT_EQ(report->skipped, c.start == file ? 1u : 0u) << c.start;  // not a CMOR path
      continue;
    }
    ASSERT_FALSE(report) << c.start;
    EXPECT_EQ(report.error().kind(), IngestError::Kind::WalkDirectory);
    EXPECT_THAT(report.error().sources(),
                ElementsAre("IO error for operation on " + c.start + ": " + c.error));
  }
  ::chmod(locked.c_str(), 0755);
}

// A link back to an ancestor is one skipped entry with the loop's own text;
// the rest of the tree is still walked.
TEST(IngestDataset, LinkLoopIsSkippedAndTheWalkGoesOn) {
  TempDir tmp;
  const std::string root = tmp.mkdir("root");
  tmp.write("root/a/z", "");
  tmp.write("root/a/b", "");
  ASSERT_EQ(::symlink(root.c_str(), (root + "/a/up").c_str()), 0);
  std::vector<std::string> lines;
  tl::expected<DatasetReport, IngestError> report;
  {
    CapturedLog log(log::Level::Warn);
    MemoryDestination memory;
    report = run_dataset(cmor_dataset("d", root), std::nullopt, request(10), {}, nullptr, memory);
    lines = log.lines();
  }
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->skipped, 3u);  // the loop, and z and b, which are no CMOR paths
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], testing::EndsWith(" WARN tesmo::drs::ingest: File system loop found: " +
                                          root + "/a/up points to an ancestor " + root + "\n"));
  EXPECT_THAT(lines[2], HasSubstr(root + "/a/b not a valid drs file"));
}

// Batch size 0 makes every walk result test the buffers; empty ones are
// never sent, so a tree without valid files needs no server at all.
TEST(IngestDataset, EmptyBuffersAreNeverSent) {
  TempDir tmp;
  tmp.write("data/x/y/README", "");
  tmp.mkdir("data/x/z");
  std::vector<std::string> lines;
  tl::expected<DatasetReport, IngestError> report;
  {
    CapturedLog log(log::Level::Info);
    report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")), std::nullopt,
                            request(0));
    lines = log.lines();
  }
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->sent, 0u);
  EXPECT_EQ(report->skipped, 1u);
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("flush"))) << line;
}

// A file of the CMOR layout below data/ whose years are `year`-`year`.
std::string cmor_file(int year) {
  return fmt::format("data/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_{0}-{0}.nc",
                     year);
}

TEST(IngestDataset, FailedFlushStopsTheWalkerQuietly) {
  // More results than the serial channel (100) and the parallel walk's runs
  // waiting for the worker (16 of 256) hold, so the walk is still going.
  TempDir tmp;
  for (int i = 0; i < 5000; ++i) tmp.write(cmor_file(1000 + i), "");
  for (const unsigned walk_threads : {1u, 16u}) {
    SCOPED_TRACE(walk_threads);
    std::vector<std::string> lines;
    {
      CapturedLog log(log::Level::Error);
      auto report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")),
                                   std::nullopt, request(0, std::nullopt, walk_threads));
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error().kind(), IngestError::Kind::InsertFail);
      lines = log.lines();
    }
    // The walker stops without a word: the failure is the dataset's error,
    // which its caller logs.
    EXPECT_THAT(lines, testing::IsEmpty());
  }
}

// An exception while a file's record is made into a document (on a
// conversion thread ahead of the worker, then again when the worker hands
// the record to its sink) fails that dataset as a crashed task; the run ends
// instead of waiting for a conversion that never finishes, and the other
// datasets are unaffected.
TEST(Ingest, AnExceptionInAConversionFailsItsDatasetAndEndsTheRun) {
  TempDir tmp;
  for (int i = 0; i < 600; ++i) tmp.write("a/" + cmor_file(1000 + i), "");
  tmp.mkdir("a-other");
  const layout::Config config{
      {cmor_dataset("a", tmp.sub("a/data")), cmor_dataset("a-other", tmp.sub("a-other"))}};
  const std::string broken = cmor_file(1300);
  struct Case {
    unsigned walk_threads;
    bool standard;  // a std::exception, or something else
    std::string cause;
  };
  for (const Case& c : {Case{1, true, "conversion broke"}, Case{16, true, "conversion broke"},
                        Case{16, false, "unknown exception"}}) {
    SCOPED_TRACE(::testing::Message() << c.walk_threads << " " << c.standard);
    MemoryDestination memory;
    memory.fault = [&](std::string_view path) {
      if (!path.ends_with(broken)) return;
      if (c.standard) throw std::runtime_error("conversion broke");
      throw 42;
    };

    tl::expected<IngestReport, IngestError> report;
    {
      CapturedLog log(log::Level::Off);
      report = run_datasets(config, request(100000, std::nullopt, c.walk_threads), memory);
    }
    ASSERT_TRUE(report);
    ASSERT_EQ(report->failures.size(), 1u);
    EXPECT_EQ(report->failures[0].dataset, "a");
    EXPECT_TRUE(report->failures[0].crashed);
    EXPECT_EQ(report->failures[0].message, "task 1 panicked");
    EXPECT_THAT(report->failures[0].causes, ElementsAre(c.cause));
    ASSERT_EQ(report->datasets.size(), 1u);
    EXPECT_EQ(report->datasets[0].dataset.name, "a-other");
  }
}

TEST(IngestDataset, StopRequestedStartsNoBatch) {
  TempDir tmp;
  for (int i = 0; i < 400; ++i) tmp.write(cmor_file(1000 + i), "");
  std::stop_source stop;
  stop.request_stop();
  IngestControl control;
  control.stop = stop.get_token();
  std::vector<std::string> lines;
  tl::expected<DatasetReport, IngestError> report;
  {
    CapturedLog log(log::Level::Info);
    // The server is unreachable: any batch would fail the dataset.
    report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")), std::nullopt,
                            request(0), control);
    lines = log.lines();
  }
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->interrupted);
  EXPECT_EQ(report->sent, 0u);
  // Not even "channel closed": the walk was ended on purpose.
  EXPECT_THAT(lines, testing::IsEmpty());
}

TEST(IngestDataset, SkipsAreCountedByReasonAndInTheProgress) {
  TempDir tmp;
  const std::string root = tmp.mkdir("data");
  tmp.write("data/README", "");
  tmp.write("data/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_185013-185112.nc",
            "");
  tmp.write("data/act/x\xff.nc", "");
  tmp.write("data/act/y\xfe.nc", "");
  ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/act/up").c_str()), 0);
  IngestProgress progress;
  IngestControl control;
  control.progress = &progress;
  tl::expected<DatasetReport, IngestError> report;
  {
    CapturedLog log(log::Level::Off);
    MemoryDestination memory;
    report = run_dataset(cmor_dataset("d", root), std::nullopt, request(10), control, nullptr, memory);
  }
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(report->interrupted);
  layout::SkippedByReason expected;
  expected[layout::SkipReason::BrokenFile] = 1;
  expected[layout::SkipReason::FileSystemLoop] = 1;
  expected[layout::SkipReason::NonUtf8Path] = 2;
  expected[layout::SkipReason::InvalidDrsPath] = 1;
  expected[layout::SkipReason::InvalidTimeRange] = 1;
  EXPECT_EQ(report->skipped_by_reason, expected);
  EXPECT_EQ(report->skipped, 6u);
  EXPECT_EQ(report->skipped_by_reason.total(), 6u);
  EXPECT_EQ(progress.skipped.load(), 6u);
  EXPECT_EQ(progress.files_seen.load(), 6u);
  EXPECT_EQ(progress.sent.load(), 0u);
}

TEST(IngestDataset, LogsInsideItsSpans) {
  TempDir tmp;
  tmp.write(cmor_file(1850), "");
  std::vector<std::string> lines;
  {
    CapturedLog log(log::Level::Info);
    auto report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")),
                                 std::nullopt, request(0));
    ASSERT_FALSE(report);
    lines = log.lines();
  }
  ASSERT_GE(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              HasSubstr(" INFO ingest_dataset{dataset=\"d\" batch_size=0}:flush{collection=\"files\"}: "
                        "tesmo::drs::ingest: flushing 1 documents in buffer to collection files\n"));
}

}  // namespace
}  // namespace tesmo::engine
