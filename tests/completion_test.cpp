// The completion scripts printed by the binary, loaded into the real shells.
// bash and fish can complete without a terminal; zsh and elvish complete
// only in their line editors, so they run on a pseudo-terminal and the test
// types a Tab and reads the screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

// Writes the script of `shell` into `dir` and returns its path.
std::string write_script(const TempDir& dir, const std::string& shell) {
  dir.write("conf/orbalis.conf", "[orbalis]\nsolr.host = localhost\nsolr.core = files\n");
  dir.write("conf/drs_config.toml", "");
  ProcessOptions options;
  options.args = {"--config-dir", dir.sub("conf"), "completion", shell};
  const ProcessResult r = testing_support::run_process(testing_support::tesmo_ingest_binary(), options);
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.write("script." + shell, r.out);
}

bool has_program(const char* path) { return access(path, X_OK) == 0; }

// A shell on a pseudo-terminal. Every wait is bounded; the shell is killed
// when the object goes.
class PtyShell {
 public:
  PtyShell(std::vector<std::string> argv, const std::string& home) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;

    std::vector<std::string> env_storage = {"HOME=" + home, "TERM=xterm", "LANG=C.UTF-8",
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int slave = open(name, O_RDWR);
      if (slave < 0) _exit(127);
      ioctl(slave, TIOCSCTTY, 0);
      ioctl(slave, TIOCSWINSZ, &size);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (chdir(home.c_str()) != 0) _exit(127);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~PtyShell() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyShell(const PtyShell&) = delete;
  PtyShell& operator=(const PtyShell&) = delete;

  bool started() const { return master_ >= 0 && pid_ > 0; }

  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(master_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  /// Reads until `needle` appears after position `from` of the output, or
  /// the time is up; returns whether it appeared.
  bool wait_for(std::string_view needle, std::size_t from, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (output_.find(needle, from) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return output_.find(needle, from) != std::string::npos;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

// Types `line` followed by a Tab and returns what the screen showed after it,
// once every one of `words` is there.
std::string complete_interactively(PtyShell& shell, const std::string& line,
                                   const std::vector<std::string>& words) {
  const std::size_t mark = shell.output().size();
  shell.send(line + "\t");
  for (const std::string& w : words) {
    EXPECT_TRUE(shell.wait_for(w, mark, 15s))
        << line << ": " << w << "\nscreen:\n" << shell.output().substr(mark);
  }
  return shell.output().substr(mark);
}

// The descriptions stand only in the listing, never in what was typed.
const std::vector<std::string> kSubcommandTexts = {
    "Ingest DRS-like file paths into Solr", "Delete file metadata from Solr",
    "Creates a completion script for the given shell",
    "Show the document that ingest would send for each file path",
    "Print the names of the configured datasets",
    "Print this message or the help of the given subcommand(s)"};
const std::vector<std::string> kShells = {"bash", "elvish", "fish", "powershell", "zsh"};

// write_script(), and the working directory work/ of the non-interactive
// cases with a directory "confdir" and a file "conffile" to complete paths to.
std::string write_script_and_work_dir(const TempDir& dir, const std::string& shell) {
  const std::string script = write_script(dir, shell);
  dir.mkdir("work/confdir");
  dir.write("work/conffile", "");
  return script;
}

TEST(ShellCompletion, Bash) {
  TempDir dir;
  const std::string script = write_script_and_work_dir(dir, "bash");
  // Completes with the words given, one case per line of output.
  const std::string driver = R"(
source "$1" || exit 1
complete -p tesmo-ingest || exit 1
t() { COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _tesmo_ingest; echo "${COMPREPLY[*]}"; }
t tesmo-ingest ''
t tesmo-ingest completion ''
t tesmo-ingest completion p
t tesmo-ingest -
t tesmo-ingest --config-dir ingest ''
t tesmo-ingest ingest --
t tesmo-ingest delete -
t tesmo-ingest --config-dir con
t tesmo-ingest delete con
t tesmo-ingest ingest --data-dir con
t tesmo-ingest explain con
t tesmo-ingest ingest --progress ''
t tesmo-ingest ingest --report-json con
t tesmo-ingest catalog --
t tesmo-ingest --log-format ''
t tesmo-ingest datasets -
)";
  ProcessOptions options;
  options.args = {"--norc", "--noprofile", "-c", driver, "bash", script};
  options.cwd = dir.sub("work");
  const ProcessResult r = testing_support::run_process("/bin/bash", options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "complete -F _tesmo_ingest tesmo-ingest\n"
            "ingest catalog delete explain datasets completion help\n"
            "bash elvish fish powershell zsh\n"
            "powershell\n"
            "-v -q --config-dir --color --log-format -h --help -V --version\n"
            "ingest catalog delete explain datasets completion help\n"
            "--data-dir --batch-size --dataset --progress --report-json --keep-superseded --prune --prune-force --prune-dry-run --walk-threads --in-flight --commit --incremental --full --state-dir --help\n"
            "-y --prefix --dry-run -h --help\n"
            "confdir\n"
            "confdir conffile\n"
            "confdir\n"
            "confdir conffile\n"
            "auto always never\n"
            "confdir conffile\n"
            "--output --data-dir --dataset --progress --report-json --walk-threads --help\n"
            "text json\n"
            "--json -h --help\n");
}

TEST(ShellCompletion, Fish) {
  if (!has_program("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  TempDir dir;
  const std::string script = write_script_and_work_dir(dir, "fish");
  const std::string driver = "source $argv[1]\n"
                             "for line in $argv[2..-1]\n"
                             "  complete -C $line | string split -f1 \\t | string join ' '\n"
                             "end\n";
  ProcessOptions options;
  options.args = {"--no-config",
                  "-c",
                  driver,
                  script,
                  "tesmo-ingest ",
                  "tesmo-ingest completion ",
                  "tesmo-ingest --config-dir x ",
                  "tesmo-ingest ingest --",
                  "tesmo-ingest --config-dir con",
                  "tesmo-ingest delete con",
                  "tesmo-ingest explain con",
                  "tesmo-ingest ingest --progress "};
  options.cwd = dir.sub("work");
  options.env["HOME"] = dir.path();
  const ProcessResult r = testing_support::run_process("/usr/bin/fish", options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "catalog completion datasets delete explain help ingest\n"
            "bash elvish fish powershell zsh\n"
            "catalog completion datasets delete explain help ingest\n"
            "--batch-size --commit --dataset --data-dir --full --help --incremental --in-flight --keep-superseded --progress --prune --prune-dry-run --prune-force --report-json --state-dir --walk-threads\n"
            "confdir/\n"
            "confdir/ conffile\n"
            "confdir/ conffile\n"
            "always auto never\n");
}

// The directory of the binary, for the PATH of a shell that runs it.
std::string binary_dir() {
  const std::string binary = testing_support::tesmo_ingest_binary();
  return binary.substr(0, binary.rfind('/'));
}

// A configuration directory with the datasets cmip6 and cmip6-old; returns
// its path.
std::string write_datasets(const TempDir& dir) {
  dir.write("datasets/orbalis.conf", "[orbalis]\nsolr.host = localhost\nsolr.core = files\n");
  dir.write("datasets/drs_config.toml",
            "[cmip6]\nroot_dir = \"/data/cmip6\"\ndrs_format = \"cmip6\"\n"
            "[cmip6-old]\nroot_dir = \"/data/cmip6-old\"\ndrs_format = \"cmip6\"\n");
  return dir.sub("datasets");
}

// --dataset completes the names of the configured datasets, read when the
// Tab is typed: from ORBALIS_CONFIG_DIR, or from the --config-dir typed
// before the subcommand, which wins. A directory without a readable
// configuration offers nothing (and prints no error into the line).
class DatasetCompletion : public testing::Test {
 protected:
  void SetUp() override {
    const std::string site = "[orbalis]\nsolr.host = localhost\nsolr.core = files\n";
    dir_.write("env/orbalis.conf", site);
    dir_.write("env/drs_config.toml",
               "[cmip6]\nroot_dir = \"/data/cmip6\"\ndrs_format = \"cmip6\"\n"
               "[cmip6-old]\nroot_dir = \"/data/cmip6-old\"\ndrs_format = \"cmip6\"\n"
               "[cordex]\nroot_dir = \"/data/cordex\"\ndrs_format = \"cordex\"\n");
    dir_.write("typed/orbalis.conf", site);
    dir_.write("typed/drs_config.toml",
               "[obs]\nroot_dir = \"/data/obs\"\ndrs_format = \"cmip5\"\n");
    dir_.write("broken/orbalis.conf", site);
    dir_.write("broken/drs_config.toml", "[cmip6\n");
    path_ = binary_dir() + ":/usr/local/bin:/usr/bin:/bin";
  }

  ProcessOptions options(std::vector<std::string> args) const {
    ProcessOptions o;
    o.args = std::move(args);
    o.env["PATH"] = path_;
    o.env["HOME"] = dir_.path();
    o.env["ORBALIS_CONFIG_DIR"] = dir_.sub("env");
    return o;
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(DatasetCompletion, Bash) {
  const std::string script = write_script(dir_, "bash");
  const std::string driver = R"(
source "$1" || exit 1
t() { COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _tesmo_ingest; echo "${COMPREPLY[*]}"; }
t tesmo-ingest ingest --dataset ''
t tesmo-ingest catalog --dataset cmip6
t tesmo-ingest ingest --dataset cmip6 --dataset co
t tesmo-ingest --config-dir "$2/typed" ingest --dataset ''
t tesmo-ingest --config-dir "$2/broken" ingest --dataset ''
)";
  const ProcessResult r = testing_support::run_process(
      "/bin/bash", options({"--norc", "--noprofile", "-c", driver, "bash", script, dir_.path()}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "cmip6 cmip6-old cordex\n"
            "cmip6 cmip6-old\n"
            "cordex\n"
            "obs\n"
            "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DatasetCompletion, Fish) {
  if (!has_program("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  const std::string script = write_script(dir_, "fish");
  const std::string driver = "source $argv[1]\n"
                             "for line in $argv[2..-1]\n"
                             "  complete -C $line | string split -f1 \\t | string join ' '\n"
                             "end\n";
  const ProcessResult r = testing_support::run_process(
      "/usr/bin/fish",
      options({"--no-config", "-c", driver, script,
               "tesmo-ingest --config-dir " + dir_.sub("typed") + " catalog --dataset ",
               "tesmo-ingest ingest --dataset "}));
  // The status is that of the last join, which fails for a single word.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "obs\ncmip6 cmip6-old cordex\n");
}

// A fresh interactive shell per case keeps the cases apart: no state of the
// line editor (a completion menu, a half-typed line) carries over.
void check_interactive(const std::vector<std::string>& argv, const std::string& home,
                       const std::vector<std::string>& setup, const std::string& line,
                       const std::vector<std::string>& words) {
  PtyShell shell(argv, home);
  ASSERT_TRUE(shell.started());
  for (const std::string& command : setup) shell.send(command + "\n");
  // Quotes split the marker in the echoed input but not in the output.
  shell.send("echo RE''ADY\n");
  ASSERT_TRUE(shell.wait_for("READY", 0, 15s)) << shell.output();
  complete_interactively(shell, line, words);
}

// The cases of every interactive shell: the subcommands with their
// descriptions, the shells, and the options of ingest with one description.
void check_interactive_cases(const std::vector<std::string>& argv, const std::string& home,
                             const std::vector<std::string>& setup) {
  check_interactive(argv, home, setup, "tesmo-ingest ", kSubcommandTexts);
  check_interactive(argv, home, setup, "tesmo-ingest completion ", kShells);
  check_interactive(argv, home, setup, "tesmo-ingest ingest --",
                    {"--data-dir", "--batch-size", "--help", "Size of batches to send to solr"});
}

TEST(ShellCompletion, Zsh) {
  if (!has_program("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir dir;
  const std::string script = write_script(dir, "zsh");
  const std::vector<std::string> argv = {"/usr/bin/zsh", "-f", "-i"};
  const std::vector<std::string> setup = {"autoload -Uz compinit && compinit -u -D",
                                          "source " + script};
  check_interactive_cases(argv, dir.path(), setup);
  std::vector<std::string> with_datasets = setup;
  with_datasets.push_back("export PATH=" + binary_dir() + ":$PATH ORBALIS_CONFIG_DIR=" +
                          write_datasets(dir));
  check_interactive(argv, dir.path(), with_datasets, "tesmo-ingest ingest --dataset cmip6-",
                    {"cmip6-old"});
}

TEST(ShellCompletion, Elvish) {
  if (!has_program("/usr/bin/elvish")) GTEST_SKIP() << "elvish is not installed";
  TempDir dir;
  const std::string script = write_script(dir, "elvish");
  const std::vector<std::string> argv = {"/usr/bin/elvish", "-norc"};
  const std::vector<std::string> setup = {"eval (slurp < " + script + ")"};
  check_interactive_cases(argv, dir.path(), setup);
  std::vector<std::string> with_datasets = setup;
  with_datasets.push_back("set E:PATH = " + binary_dir() + ":$E:PATH");
  with_datasets.push_back("set E:ORBALIS_CONFIG_DIR = " + write_datasets(dir));
  // elvish inserts the only candidate's rest after what was typed.
  check_interactive(argv, dir.path(), with_datasets, "tesmo-ingest ingest --dataset cmip6-",
                    {"old"});
}

}  // namespace
