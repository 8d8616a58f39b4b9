// End-to-end tests of the status line of `ingest --progress`: where it is
// drawn, and that it never breaks a line of the log or the report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;
using testing_support::Terminal;

constexpr std::string_view kErase = "\r\x1b[K";
constexpr std::string_view kStatus = "\r\x1b[Kdatasets ";

// A dataset of three files and one that is no DRS file (a warn line), sent
// one batch per file to a server that holds every update back, so that the
// run lasts long enough for the line to be drawn several times.
class Site : public testing_support::Site {
 public:
  explicit Site(const SolrServer& solr) : testing_support::Site(solr.port()) {
    for (const char* model : {"A", "B", "C"}) {
      file(fmt::format("d/act/prod/INST/{0}/exp/mon/atmos/tas/r1i1p1/tas_Amon_{0}_exp_r1i1p1_1850-1899.nc",
                       model));
    }
    file("d/README");
    write_datasets(fmt::format("[d]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n", data("d")));
    testing_support::SolrFault slow;
    slow.core = "files";
    slow.times = 0;
    slow.delay_ms = 150;
    solr.set_fault(slow);
  }

  ProcessResult run(std::vector<std::string> extra, Terminal terminal,
                    std::vector<std::string> global = {}) const {
    std::vector<std::string> args = {"--batch-size", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.args = std::move(global);
    options.terminal = terminal;
    return ingest(args, options);
  }
};

// `text` without every drawing of the status line and every erasure.
std::string without_status(std::string text) {
  for (;;) {
    const std::size_t at = text.find(kStatus);
    if (at == std::string::npos) break;
    // A drawing ends where the next erasure begins.
    const std::size_t end = text.find(kErase, at + kStatus.size());
    if (end == std::string::npos) {
      ADD_FAILURE() << "a status line that is never erased";
      break;
    }
    text.erase(at, end - at);
  }
  for (std::size_t at = text.find(kErase); at != std::string::npos; at = text.find(kErase)) {
    text.erase(at, kErase.size());
  }
  return text;
}

// What a terminal makes of the line feeds of a pipe's text.
std::string on_terminal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Progress, DrawnOnATerminalAndErasedAtTheEnd) {
  SolrServer solr;
  Site site(solr);
  const ProcessResult run = site.run({}, Terminal::Stderr);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(std::string(kStatus) + "0/1  files "));
  EXPECT_THAT(run.err, HasSubstr(" files/s  "));
  // Every drawing is erased again: the terminal is left as it was.
  const std::size_t last_draw = run.err.rfind(kStatus);
  ASSERT_NE(last_draw, std::string::npos);
  EXPECT_EQ(run.err.substr(run.err.size() - kErase.size()), kErase);
  EXPECT_EQ(without_status(run.err), "");
  // Standard output is what it is without the line.
  EXPECT_THAT(run.out, HasSubstr("README not a valid drs file"));
  EXPECT_THAT(run.out, HasSubstr("[d]\nsent    3\nskipped 1\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("datasets ")));
}

TEST(Progress, NeverBreaksALineOnASharedTerminal) {
  SolrServer solr;
  Site site(solr);
  const ProcessResult quiet = site.run({"--progress", "never"}, Terminal::StdoutAndStderr);
  const ProcessResult run = site.run({}, Terminal::StdoutAndStderr, {"-v"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Info lines for every batch, the status line between them.
  EXPECT_THAT(run.out, HasSubstr("flushing 1 documents in buffer to collection files"));
  EXPECT_THAT(run.out, HasSubstr(kStatus));
  // Each drawing stands alone on the line, erased before anything else is
  // written: without the drawings the text is the lines alone, each whole.
  const std::string lines = without_status(run.out);
  EXPECT_THAT(lines, Not(HasSubstr("datasets ")));
  std::size_t logged = 0;
  for (const std::string& line : testing_support::split_lines(lines)) {
    if (line.find("tesmo::drs::ingest: ") == std::string::npos) continue;
    ++logged;
    EXPECT_TRUE(testing_support::is_log_start(line)) << line;
  }
  EXPECT_EQ(logged, 7u) << lines;
  EXPECT_THAT(lines, HasSubstr(on_terminal("[d]\nsent    3\nskipped 1\n")));
  EXPECT_THAT(quiet.out, Not(HasSubstr(kErase)));
}

TEST(Progress, AutoDrawsNothingIntoAPipe) {
  SolrServer solr;
  Site site(solr);
  const ProcessResult piped = site.run({}, Terminal::None);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  const ProcessResult never = site.run({"--progress", "never"}, Terminal::Stderr);
  EXPECT_EQ(never.status, 0);
  EXPECT_EQ(never.err, "");
  const ProcessResult always = site.run({"--progress", "always"}, Terminal::None);
  EXPECT_EQ(always.status, 0);
  EXPECT_THAT(always.err, HasSubstr(std::string(kStatus) + "0/1"));
  EXPECT_EQ(without_status(always.err), "");
  EXPECT_THAT(always.out, HasSubstr("[d]\nsent    3\nskipped 1\ntook    "));
  EXPECT_THAT(piped.out, HasSubstr("[d]\nsent    3\nskipped 1\ntook    "));
}

}  // namespace
