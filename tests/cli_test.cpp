// The command line of the built binary: exit statuses, the streams things go
// to, and the configuration directory it reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;
using testing_support::TempDir;

constexpr const char* kSite = "[orbalis]\nsolr.host = 127.0.0.1\nsolr.core = files\nsolr.port = 9\n";

// A configuration directory with both files; no datasets, so `ingest` has
// nothing to send and succeeds without a server.
void write_config(const TempDir& dir, const std::string& sub = "") {
  const std::string prefix = sub.empty() ? "" : sub + "/";
  dir.write(prefix + "orbalis.conf", kSite);
  dir.write(prefix + "drs_config.toml", "# no datasets\n");
}

ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) {
  options.args = std::move(args);
  // Results must not depend on the environment of whoever runs the tests.
  options.env.emplace("ORBALIS_CONFIG_DIR", std::nullopt);
  options.env.emplace("XDG_CONFIG_HOME", std::nullopt);
  options.env.emplace("NO_COLOR", std::nullopt);
  return testing_support::run_process(testing_support::tesmo_ingest_binary(), options);
}

// `err` with its line on where the sample files are installed, which
// depends on where this machine has them, replaced by "  SAMPLES".
std::string samples_line_replaced(const std::string& err) {
  const std::string start = "\n  samples of both files are installed ";
  const std::size_t at = err.find(start);
  if (at == std::string::npos) return err;
  return err.substr(0, at) + "\n  SAMPLES" + err.substr(err.find('\n', at + 1));
}

std::string passwd_home() {
  passwd* entry = getpwuid(getuid());
  return entry == nullptr ? "" : entry->pw_dir;
}

TEST(CliExit, HelpAndVersionOnStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"help", "ingest"},
        {"delete", "--help"}, {"completion", "-h"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args.back();
    EXPECT_EQ(r.err, "") << args.back();
  }
  for (const char* flag : {"-V", "--version"}) {
    const ProcessResult r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tesmo-ingest 0.5.3\n");
  }
}

TEST(CliExit, HelpWithoutASubcommandIsTheProgramsHelp) {
  const ProcessResult help = run({"help"});
  const ProcessResult flag = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, flag.out);
  EXPECT_NE(help.out.find("Ingest DRS-like file paths into Solr"), std::string::npos) << help.out;
}

TEST(CliExit, NoSubcommandPrintsHelpOnStandardError) {
  const ProcessResult r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos);
  EXPECT_NE(r.err.find("Ingest DRS-like file paths into Solr"), std::string::npos);
}

TEST(CliExit, UsageErrorsAreStatusTwo) {
  TempDir dir;
  write_config(dir);
  const std::vector<std::vector<std::string>> cases = {
      {"ingest", "-v"},
      {"ingest", "--config-dir", dir.path()},
      {"delete", "-y"},
      {"delete", "--yes", "/data"},
      {"delete", "-y=yes", "/data"},
      {"ingest", "--batch-size", "-1"},
      {"ingest", "--batch-size", "0x10"},
      {"ingest", "--batch-size", "18446744073709551616"},
      {"completion", "csh"},
      {"delete", "/data/caf\xE9"},
      {"--unknown", "ingest"},
  };
  for (const auto& args : cases) {
    ProcessOptions options;
    options.env["ORBALIS_CONFIG_DIR"] = dir.path();
    ProcessResult r = run(args, options);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_FALSE(r.err.empty()) << args.back();
  }
}

TEST(CliRun, BatchSizeZeroIsAccepted) {
  TempDir dir;
  write_config(dir);
  const ProcessResult r = run({"--config-dir", dir.path(), "ingest", "--batch-size", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("total time took "), std::string::npos) << r.out;
}

TEST(CliRun, VerbosityCountsBeforeTheSubcommand) {
  TempDir dir;
  write_config(dir);
  const ProcessResult quiet = run({"--config-dir", dir.path(), "ingest"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("DEBUG"), std::string::npos) << quiet.out;

  const ProcessResult loud = run({"-vvvv", "--config-dir", dir.path(), "ingest"});
  EXPECT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.out.find("DEBUG tesmo_ingest::config: loading tesmo config from " + dir.path() +
                          "/orbalis.conf"),
            std::string::npos)
      << loud.out;
}

// Terminal escapes only where a terminal shows them: output to a pipe (as
// cron and log tools see it) is plain text unless --color always; on a
// pseudo-terminal the lines are styled unless NO_COLOR or --color never.
TEST(CliRun, ColourOnlyOnATerminal) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  TempDir dir;
  write_config(dir);
  struct Case {
    bool terminal;
    std::vector<std::string> options;
    std::optional<std::string> no_color;
    bool styled;
  };
  const std::vector<Case> cases = {
      {false, {}, std::nullopt, false},
      {false, {"--color", "always"}, std::nullopt, true},
      {false, {"--color", "auto"}, std::nullopt, false},
      {true, {}, std::nullopt, true},
      {true, {}, std::string("1"), false},
      {true, {}, std::string(""), true},  // NO_COLOR set but empty counts as unset
      {true, {"--color", "never"}, std::nullopt, false},
      {true, {"--color", "always"}, std::string("1"), true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-v", "--config-dir", dir.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("ingest");
    ProcessOptions options;
    options.env["NO_COLOR"] = c.no_color;
    ProcessResult r;
    if (c.terminal) {
      // script(1) runs the command on a pseudo-terminal of its own.
      std::string command = testing_support::tesmo_ingest_binary();
      for (const std::string& a : args) command += " '" + a + "'";
      options.args = {"-qec", command, "/dev/null"};
      r = testing_support::run_process("/usr/bin/script", options);
    } else {
      r = run(args, options);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("tesmo_ingest::config")) << r.out;
    EXPECT_EQ(r.out.find('\x1b') != std::string::npos, c.styled)
        << "terminal=" << c.terminal << " " << (c.options.empty() ? "" : c.options[1])
        << " NO_COLOR=" << c.no_color.value_or("(unset)") << "\n" << r.out;
  }
}

TEST(CliRun, ConfigDirOrder) {
  TempDir given, env, xdg, home;
  write_config(given);
  write_config(env);
  write_config(xdg, "tesmo");
  write_config(home, ".config/tesmo");

  // Each row removes the source that won in the row before.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected_dir;
  };
  const std::vector<Case> cases = {
      {{"--config-dir", given.path()},
       {{"ORBALIS_CONFIG_DIR", env.path()}, {"XDG_CONFIG_HOME", xdg.path()}, {"HOME", home.path()}},
       given.path()},
      {{}, {{"ORBALIS_CONFIG_DIR", env.path()}, {"XDG_CONFIG_HOME", xdg.path()}, {"HOME", home.path()}},
       env.path()},
      {{}, {{"ORBALIS_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", xdg.path()}, {"HOME", home.path()}},
       xdg.path() + "/tesmo"},
      // A relative XDG_CONFIG_HOME is ignored.
      {{}, {{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", home.path()}},
       home.path() + "/.config/tesmo"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-vv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("ingest");
    ProcessOptions options;
    options.env = c.env;
    const ProcessResult r = run(args, options);
    EXPECT_EQ(r.status, 0) << c.expected_dir << ": " << r.err;
    EXPECT_NE(r.out.find("loading tesmo config from " + c.expected_dir + "/orbalis.conf"),
              std::string::npos)
        << c.expected_dir << ": " << r.out;
  }
}

TEST(CliRun, EmptyHomeFallsBackToThePasswordDatabase) {
  const std::string home = passwd_home();
  ASSERT_FALSE(home.empty());
  const std::string expected = std::filesystem::path(home) / ".config/tesmo/orbalis.conf";
  if (std::filesystem::exists(expected)) GTEST_SKIP() << expected << " exists on this machine";
  for (const std::optional<std::string>& value : {std::optional<std::string>(""),
                                                   std::optional<std::string>()}) {
    ProcessOptions options;
    options.env["HOME"] = value;
    const ProcessResult r = run({"ingest"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: couldn't open " + expected +
                                             ": No such file or directory (os error 2)\n"));
  }
}

// A completion script is made from the command line alone: no
// configuration file is needed, and none is read.
TEST(CliRun, CompletionNeedsNoConfiguration) {
  TempDir dir;
  const ProcessResult r = run({"--config-dir", dir.path(), "completion", "bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("# bash completion for tesmo-ingest\n", 0), 0u);
  EXPECT_EQ(r.err, "");
}

// Mistakes that the files' readers accept but that change what a run does
// are each warned about once, at load, naming the file and the line (DIR
// stands for the configuration directory); the run goes on.
TEST(CliRun, ConfigurationMistakesAreWarnedAbout) {
  struct Case {
    std::string site;
    std::string drs;
    std::vector<std::string> warnings;
  };
  const std::string ok_drs = "[d]\nroot_dir = \"/nonexistent-d\"\ndrs_format = \"cmor\"\n";
  const std::vector<Case> cases = {
      {std::string(kSite) + "solr.tiemout = 5\nsolr.other = 1\nother.key = 1\n", ok_drs,
       {"DIR/orbalis.conf, line 5: unknown key solr.tiemout in [orbalis] is ignored; did you "
        "mean solr.timeout?",
        "DIR/orbalis.conf, line 6: unknown key solr.other in [orbalis] is ignored"}},
      {std::string(kSite) + "solr.core = other\n", ok_drs,
       {"DIR/orbalis.conf, line 5: solr.core is given again (first on line 3); the later value "
        "is used"}},
      {std::string(kSite) + "[tesmo]\nsolr.host = x\n[d2]\nroot_dir = /x\n", ok_drs,
       {"DIR/orbalis.conf, line 5: section [tesmo] is not read; tesmo-ingest takes its settings "
        "from [orbalis]",
        "DIR/orbalis.conf, line 7: section [d2] looks like a dataset, which is read from "
        "drs_config.toml only"}},
      {kSite, "[d]\nroot_dir = \"/nonexistent-d\"\ndrs_format = \"cmor\"\nparts_dirr = [\"a\"]\n",
       {"DIR/drs_config.toml, line 4: unknown key parts_dirr in dataset d is ignored; did you "
        "mean parts_dir?"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("orbalis.conf", c.site);
    dir.write("drs_config.toml", c.drs);
    ProcessOptions plain;
    plain.env["NO_COLOR"] = "1";
    const ProcessResult r = run({"--config-dir", dir.path(), "ingest"}, plain);
    // The dataset's root does not exist: the run fails, after the warnings.
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> warned;
    for (const std::string& line : testing_support::split_lines(r.out)) {
      const std::string prefix = " WARN tesmo_ingest::config: ";
      if (const std::size_t at = line.find(prefix); at != std::string::npos) {
        std::string text = line.substr(at + prefix.size());
        for (std::size_t d; (d = text.find(dir.path())) != std::string::npos;) {
          text.replace(d, dir.path().size(), "DIR");
        }
        warned.push_back(text);
      }
    }
    EXPECT_EQ(warned, c.warnings) << c.site << c.drs;
  }
}

TEST(CliRun, ConfigurationErrors) {
  struct Case {
    const char* site;
    const char* drs;  // nullptr: no file
    std::string expected;
  };
  // The messages stay as they are; a line after them names the file (DIR
  // stands for the configuration directory).
  const std::vector<Case> cases = {
      {kSite, nullptr,
       "Error: No such file or directory (os error 2)\n  in DIR/drs_config.toml\n"
       "  looked for in DIR, the directory that --config-dir names\n"
       "  SAMPLES\n"
       "  drs_config.toml holds one table per dataset, with its root_dir and drs_format:\n"
       "    [cmip6]\n    root_dir = \"/data/cmip6\"\n    drs_format = \"cmip6\"\n"},
      {kSite, "[obs]\nroot_dir = \"/obs\"\ndrs_format = \"custom\"\nparts_dir = []\n",
       "Error: error building DRS config\n\nCaused by:\n"
       "    `parts_file_name` value is missing for custom format\n  in DIR/drs_config.toml\n"},

      {"solr.host = h\n[orbalis]\nsolr.core = c\n", "",
       "Error: tesmo config missing required solr.host\n  in DIR/orbalis.conf\n"
       "  solr.host on line 1 is not read: it lies before any section, not in [orbalis]\n"},
      // A value that is refused says, on the next line, what the key takes.
      {"[orbalis]\nsolr.host = http://host:8983\nsolr.core = files\n", "",
       "Error: tesmo config solr.host value is invalid: http://host:8983\n"
       "  solr.host is a host name, an IPv4 address or an IPv6 address alone: the scheme has a "
       "key of its own, solr.scheme, and so has the port, solr.port\n"
       "  in DIR/orbalis.conf, line 2\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = files\nsolr.port = 99999\n", nullptr,
       "Error: tesmo config solr.port value is invalid: number too large to fit in target type\n"
       "  solr.port is a TCP port from 1 to 65535; 8983 when the key is absent\n"
       "  in DIR/orbalis.conf, line 4\n"},
      // The core is a segment of every request's path.
      {"[orbalis]\nsolr.host = h\nsolr.core = files/../admin?x=1&y=\n", "",
       "Error: tesmo config solr.core value is invalid: \"files/../admin?x=1&y=\" is not a Solr "
       "core name\n"
       "  solr.core is a Solr core name: ASCII letters, digits, \".\", \"_\" and \"-\", not "
       "beginning with \"-\" and not made of dots alone; never \"latest\"\n"
       "  in DIR/orbalis.conf, line 3\n"},
      {kSite, "[d]\nroot_dir = \"/d\"\ndrs_format = \"cmor\"\n[x\n",
       "Error: TOML parse error at line 4, column 3: Error while parsing table header: expected "
       "']', saw '\\n'\n  in DIR/drs_config.toml, line 4\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("orbalis.conf", c.site);
    if (c.drs != nullptr) dir.write("drs_config.toml", c.drs);
    const ProcessResult r = run({"--config-dir", dir.path(), "ingest"});
    EXPECT_EQ(r.status, 1);
    std::string expected = c.expected;
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;) {
      expected.replace(at, 3, dir.path());
    }
    EXPECT_EQ(samples_line_replaced(r.err), expected);
  }
}

// A configuration that is not there says where it was looked for and why
// there, where the sample files are, and what the file must hold.
TEST(CliRun, MissingConfigurationSaysWhereAndWhat) {
  TempDir home, given, env;
  given.write("orbalis.conf", kSite);
  const std::string site_advice =
      "  SAMPLES\n"
      "  orbalis.conf holds the section [orbalis] with the keys solr.host and solr.core, and "
      "solr.port when it is not 8983:\n"
      "    [orbalis]\n    solr.host = solr.example.org\n    solr.core = files\n"
      "    solr.port = 8983\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;
  };
  const std::string default_dir = home.path() + "/.config/tesmo";
  const std::vector<Case> cases = {
      {{"ingest"},
       {{"HOME", home.path()}},
       "Error: couldn't open " + default_dir + "/orbalis.conf: No such file or directory (os "
       "error 2)\n  looked for in " + default_dir + ", the default configuration directory; "
       "--config-dir or ORBALIS_CONFIG_DIR name another\n" + site_advice},
      {{"datasets"},
       {{"ORBALIS_CONFIG_DIR", env.path()}},
       "Error: couldn't open " + env.path() + "/orbalis.conf: No such file or directory (os "
       "error 2)\n  looked for in " + env.path() + ", the directory that ORBALIS_CONFIG_DIR "
       "names\n" + site_advice},
      {{"--config-dir", given.path(), "datasets"},
       {{"ORBALIS_CONFIG_DIR", env.path()}},
       "Error: No such file or directory (os error 2)\n  in " + given.path() +
           "/drs_config.toml\n  looked for in " + given.path() +
           ", the directory that --config-dir names\n  SAMPLES\n"
           "  drs_config.toml holds one table per dataset, with its root_dir and drs_format:\n"
           "    [cmip6]\n    root_dir = \"/data/cmip6\"\n    drs_format = \"cmip6\"\n"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.env = c.env;
    const ProcessResult r = run(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(samples_line_replaced(r.err), c.expected);
  }
}

TEST(CliRun, CompletionPrintsTheScript) {
  TempDir dir;
  write_config(dir);
  const ProcessResult r = run({"--config-dir", dir.path(), "completion", "bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("complete -F _tesmo_ingest tesmo-ingest"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A site whose one dataset "obs" holds two files, and the runs of the
// binary that the output tests need.
class OutputSite {
 public:
  explicit OutputSite(uint16_t port) : site_(port) {
    files_ = {site_.file("obs/m/pr_r1.nc"), site_.file("obs/m/tas_r1.nc")};
    site_.write_datasets(fmt::format(
        "[obs]\nroot_dir = \"{}\"\ndrs_format = \"custom\"\nparts_dir = [\"model\"]\n"
        "parts_file_name = [\"variable\", \"ensemble\"]\n"
        "defaults = {{ project = \"p\", product = \"o\", institute = \"i\", experiment = \"e\", "
        "time_frequency = \"mon\", realm = \"atmos\", cmor_table = \"Amon\" }}\n",
        site_.data("obs")));
  }
  const testing_support::Site& site() const { return site_; }
  /// The dataset's files, sorted.
  const std::vector<std::string>& files() const { return files_; }

 private:
  testing_support::Site site_;
  std::vector<std::string> files_;
};

const std::string kStdoutFull =
    "Error: write error on standard output: No space left on device (os error 28)\n";

// What cannot be written to standard output or standard error fails the
// command with a message on standard error, as a GNU tool fails; `ingest`
// and `catalog` first finish their work (a full log disk must not stop a
// run half way).
TEST(CliOutput, AFullDiskFailsTheCommandOnceItsWorkIsDone) {
  SolrServer solr;
  const OutputSite output(solr.port());
  const testing_support::Site& site = output.site();
  ProcessOptions to_full;
  to_full.stdout_file = "/dev/full";

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--help"}, {"completion", "bash"}, {"ingest", "--help"}}) {
    const ProcessResult r = site.run(command, to_full);
    EXPECT_EQ(r.status, 1) << command.front();
    EXPECT_EQ(r.err, kStdoutFull) << command.front();
  }

  const ProcessResult ingest = site.ingest({}, to_full);
  EXPECT_EQ(ingest.status, 1);
  EXPECT_EQ(ingest.err, kStdoutFull);
  EXPECT_EQ(solr.files("files"), output.files());
  EXPECT_EQ(solr.files("latest"), output.files());

  // What delete cannot show, it does not delete (and says so once).
  const ProcessResult del = site.run({"delete", "-y", site.data("obs")}, to_full);
  EXPECT_EQ(del.status, 1);
  EXPECT_EQ(del.err, kStdoutFull);
  EXPECT_EQ(solr.files("files"), output.files());

  const std::string prefix = site.data("catalogue");
  const ProcessResult catalog = site.run({"catalog", "--output", prefix}, to_full);
  EXPECT_EQ(catalog.status, 1);
  EXPECT_EQ(catalog.err, kStdoutFull);
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix + ".csv.gz"));
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix + ".json"));

  // Standard error: the log lines of `explain` (which go there) are lost,
  // its document is not.
  ProcessOptions errors_to_full;
  errors_to_full.stderr_file = "/dev/full";
  errors_to_full.args = {"-vv"};
  const ProcessResult explain = site.run({"explain", output.files().front()}, errors_to_full);
  EXPECT_EQ(explain.status, 1);
  EXPECT_THAT(explain.out, HasSubstr(",\"document\":{\"file\":\"" + output.files().front()));
}

// Runs the binary through the shell with `redirection` of its streams.
ProcessResult run_redirected(const OutputSite& output, std::vector<std::string> command,
                             const std::string& redirection) {
  ProcessOptions options;
  options.args = {"-c", "exec \"$0\" \"$@\" " + redirection,
                  testing_support::tesmo_ingest_binary()};
  return testing_support::run_with_config(output.site().config_dir(), command, options,
                                          "/bin/sh");
}

// A program started without standard input or output (`<&-`, `>&-`) keeps
// their numbers from the files it opens: a prompt must not read from a
// socket, nor a log line go into one. A missing standard output fails the
// run as a lost one does, once its work is done.
TEST(CliOutput, MissingStandardStreams) {
  SolrServer solr;
  const OutputSite output(solr.port());
  const ProcessResult ingest = run_redirected(output, {"-vvv", "ingest"}, ">&-");
  EXPECT_EQ(ingest.status, 1);
  EXPECT_EQ(ingest.err, "Error: write error on standard output: Bad file descriptor (os error 9)\n");
  EXPECT_EQ(solr.files("files"), output.files());

  // No answer to the question is a no.
  const ProcessResult del = run_redirected(output, {"delete", output.site().data("obs")}, "<&-");
  EXPECT_EQ(del.status, 1);
  EXPECT_THAT(del.out, HasSubstr("Are you sure you want to continue?"));
  EXPECT_THAT(del.err, ::testing::StartsWith("Error: Stopping.\n  standard input is not a terminal"));
  EXPECT_EQ(solr.files("files"), output.files());
}

// A reader of standard output that has gone ends the program by SIGPIPE, as
// it ends any other; where SIGPIPE is ignored, the write error fails the run
// once its work is done.
TEST(CliOutput, AReaderThatHasGone) {
  SolrServer solr;
  const OutputSite output(solr.port());
  ProcessOptions gone;
  gone.stdout_reader_gone = true;
  const ProcessResult help = run({"--help"}, gone);
  EXPECT_EQ(help.signal, SIGPIPE) << help.status << " " << help.err;

  // The shell ignores SIGPIPE and starts the program with it ignored.
  gone.args = {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", testing_support::tesmo_ingest_binary()};
  const ProcessResult ingest = testing_support::run_with_config(output.site().config_dir(),
                                                                {"ingest"}, gone, "/bin/sh");
  EXPECT_EQ(ingest.status, 1);
  EXPECT_EQ(ingest.err, "Error: write error on standard output: Broken pipe (os error 32)\n");
  EXPECT_EQ(solr.files("files"), output.files());
}

}  // namespace
