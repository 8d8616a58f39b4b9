/*
 * Exercises dataset selection, error texts, report output and logging of the ingest code without a
 * Solr server. The client points at a port where requests fail, so a test either needs no request
 * at all or relies on the first one failing. File trees live in a TempDir per test, and log output
 * is gathered by a CapturedLog. The log writer, the log level and the working directory belong to
 * the whole process, so a test that changes them has to be done with them before the next one
 * starts.
 */
#include "tesmo/drs/ingest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tesmo/log.h"
#include "temp_dir.h"

namespace tesmo::drs {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A client whose every request fails at once: nothing listens on port 1.
solr::Solr unreachable_solr() { return *solr::Solr::create("127.0.0.1", 1, std::nullopt); }

// The default Specification is the one that the debug text below prints as Cmor.
Dataset cmor_dataset(std::string name, std::string root) {
  return Dataset{std::move(name), std::move(root), Specification{}};
}

// Collects the log lines written while alive, at the given maximum level.
class CapturedLog {
 public:
  // The writer holds a pointer to this object, so a copy would not receive any lines itself.
  // Styling is turned off so that the substring checks see plain text.
  explicit CapturedLog(log::Level level) {
    log::set_styled(false);
    log::set_max_level(level);
    log::set_writer([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // This body runs before lines_ is destroyed, so the writer that points into the object is gone
  // first. The level ends at Off whatever it was before, and styling stays off.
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
  IngestError insert;
  insert.kind = IngestError::Kind::InsertFail;
  insert.solr_error = solr::SolrError{solr::SolrError::Kind::ResponseNotOk, "", 500, "boom"};
  IngestError walk;
  walk.kind = IngestError::Kind::WalkDirectory;
  walk.source = "File system loop found: /r/a points to an ancestor /r";
  IngestError absolute_path;
  absolute_path.kind = IngestError::Kind::AbsolutePath;
  absolute_path.source = "No such file or directory (os error 2)";
  IngestError invalid;
  invalid.kind = IngestError::Kind::InvalidDataDir;

  // An insert error keeps its cause out of its own message and gives it only in sources(), while a
  // walk error shows the same cause in both places.
  EXPECT_EQ(insert.message(), "error inserting into store");
  EXPECT_THAT(insert.sources(), ElementsAre(insert.solr_error->message()));
  EXPECT_EQ(walk.message(),
            "error while walking the directory structure: File system loop found: /r/a points to "
            "an ancestor /r");
  EXPECT_THAT(walk.sources(), ElementsAre(walk.source));
  EXPECT_EQ(absolute_path.message(), "error getting absolute path for data-dir");
  EXPECT_THAT(absolute_path.sources(), ElementsAre("No such file or directory (os error 2)"));
  EXPECT_EQ(invalid.message(), "Given data-dir was not contained in any known dataset");
  EXPECT_TRUE(invalid.sources().empty());
}

TEST(DatasetReport, DebugText) {
  const struct {
    std::chrono::nanoseconds time;
    const char* shown;
  } cases[] = {{1500us, "1.5ms"}, {2s + 5ns, "2.000000005s"}, {7us, "7\u00b5s"}, {0ns, "0ns"}};
  // The unit is the largest one that gives a whole part, and trailing zeros are dropped: 1500us
  // prints as 1.5ms, while 2s + 5ns needs all nine decimals.
  for (const auto& c : cases) {
    const DatasetReport report{cmor_dataset("d", "/r"), 5, 1, c.time};
    EXPECT_EQ(report.debug(),
              std::string("DatasetReport { dataset: Dataset { name: \"d\", root_dir: \"/r\", "
                          "drs_format: Cmor }, sent: 5, skipped: 1, time: ") +
                  c.shown + " }");
  }
}

// A start directory that does not exist is one skipped entry and sends
// nothing, so these selections need no server.
TEST(Ingest, DataDirSelectsTheFirstEnclosingDatasetByWholeComponents) {
  TempDir tmp;
  const std::string outer = tmp.sub("data");
  const std::string inner = tmp.sub("data/x");
  // Both configurations hold the same nested roots, so only their order can explain a different
  // choice.
  const Config config{{cmor_dataset("outer", outer), cmor_dataset("inner", inner)}};
  const Config reversed{{cmor_dataset("inner", inner), cmor_dataset("outer", outer)}};

  // With outer listed first, data/x/missing goes to outer even though inner is the closer root.
  // data/xy shares leading text with data/x but is another component, so it falls to outer. The
  // path with two ".." steps climbs from data/x to the temporary directory and comes back to
  // data/x/sub, hence inner. The temporary directory itself encloses the roots but lies in
  // neither.
  const struct {
    const Config* config;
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
    auto report = ingest(unreachable_solr(), *c.config, c.data_dir, 10, std::nullopt, std::nullopt);
    if (c.chosen == nullptr) {
      ASSERT_FALSE(report) << c.data_dir;
      EXPECT_EQ(report.error().kind, IngestError::Kind::InvalidDataDir);
      continue;
    }
    ASSERT_TRUE(report) << c.data_dir << ": " << report.error().message();
    // Exactly one dataset is reported even where both roots enclose the path; the size check also
    // guards the indexing below.
    ASSERT_EQ(report->datasets.size(), 1u) << c.data_dir;
    EXPECT_EQ(report->datasets[0].dataset.name, c.chosen) << c.data_dir;
    EXPECT_EQ(report->datasets[0].sent, 0u);
    EXPECT_EQ(report->datasets[0].skipped, 1u) << c.data_dir;
  }
}

// With no datasets and no data-dir the call succeeds with an empty report; InvalidDataDir is for a
// data-dir that was given.
TEST(Ingest, WithoutDatasetsTheReportIsEmpty) {
  auto report = ingest(unreachable_solr(), Config{}, std::nullopt, 1000, std::nullopt, std::nullopt);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->datasets.empty());
}

// Removing the current directory makes the lookup of the working directory fail, so "x" cannot be
// made absolute. The root "/" would enclose any absolute path, which rules out a failed selection
// as the cause.
TEST(Ingest, RelativeDataDirWithoutAWorkingDirectory) {
  TempDir tmp;
  const std::string gone = tmp.mkdir("gone");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  auto report = ingest(unreachable_solr(), Config{{cmor_dataset("d", "/")}}, std::string("x"), 10,
                       std::nullopt, std::nullopt);
  // Go back before checking the report: a failing ASSERT returns from the test and would leave
  // later tests in a removed directory.
  ASSERT_EQ(::chdir(previous), 0);

  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, IngestError::Kind::AbsolutePath);
  EXPECT_THAT(report.error().sources(), ElementsAre("No such file or directory (os error 2)"));
}

// The worker fails on its first flush while its walker still has more than
// the channels hold to send: the walker finds the worker gone and says so, and
// the worker only returns after the walker has stopped.
TEST(IngestDataset, FailedFlushStopsTheWalkerWithChannelClosed) {
  TempDir tmp;
  for (int i = 0; i < 400; ++i) tmp.write("data/f" + std::to_string(i) + ".nc", "");
  std::vector<std::string> lines;
  {
    CapturedLog log(log::Level::Error);
    auto report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")),
                                 std::nullopt, "files", "latest", 0);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, IngestError::Kind::InsertFail);
    // Copied out because the captured lines die with log at the end of this scope.
    lines = log.lines();
  }
  // One line for 400 files shows that the walker stops at the first failed send and does not log
  // again for each remaining file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" ERROR "));
  EXPECT_THAT(lines[0], HasSubstr("tesmo::drs::ingest: channel closed\n"));
}

// With batch size 0 the first flush comes while the buffer is still empty, hence "flushing 0
// documents" although one file exists. The expected line nests the flush span inside the
// ingest_dataset span, each with its fields.
TEST(IngestDataset, LogsInsideItsSpans) {
  TempDir tmp;
  tmp.write("data/f.nc", "");
  std::vector<std::string> lines;
  {
    CapturedLog log(log::Level::Info);
    auto report = ingest_dataset(unreachable_solr(), cmor_dataset("d", tmp.sub("data")),
                                 std::nullopt, "files", "latest", 0);
    ASSERT_FALSE(report);
    lines = log.lines();
  }
  ASSERT_GE(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              HasSubstr(" INFO ingest_dataset{dataset=\"d\" batch_size=0}:flush{collection=\"files\"}: "
                        "tesmo::drs::ingest: flushing 0 documents in buffer to collection files\n"));
}

}  // namespace
}  // namespace tesmo::drs
