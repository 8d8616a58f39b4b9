#pragma once
// Runs a program as a child process with chosen arguments, environment,
// working directory and standard input, and captures what it prints.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal number when killed
  int signal = 0;      // the signal that killed it; 0 when it exited
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
};

/// Which standard streams of the child are a pseudo-terminal instead of a pipe.
enum class Terminal {
  None,
  Stderr,           // standard error; what it shows lands in ProcessResult::err
  StdoutAndStderr,  // both on one terminal, as in an interactive session; all in ProcessResult::out
};

/// A step taken while the child runs: once everything it has written so far
/// (both streams) contains `after` (at once when empty), `signal` is sent to
/// it (none when 0); once the child has taken the signal (it is no longer
/// pending: a handler or a signalfd has it, or it ended the child), `then`
/// is called and the next step may come. So a step after a signal never
/// races its delivery, and a second signal is never merged into the first.
/// The child's output is not read while `then` runs.
struct SignalStep {
  std::string after;
  int signal = 0;
  std::function<void()> then{};
};

struct ProcessOptions {
  std::vector<std::string> args;                       // without argv[0]
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  bool clear_env = false;                              // start from an empty environment
  std::optional<std::string> cwd;
  /// For run_with_config() and Site: a program run instead of the one they
  /// name (such as tesmo_ingest_clock_ahead_binary()).
  std::optional<std::string> program;
  std::optional<std::string> stdin_text;               // nullopt: standard input is /dev/null
  bool close_stdin = false;                            // child gets a closed pipe (immediate EOF)
  /// Files that the child's standard output or error go to instead of the
  /// pipes that fill ProcessResult::out and err, opened for writing (such as
  /// /dev/full, which refuses every write).
  std::optional<std::string> stdout_file;
  std::optional<std::string> stderr_file;
  /// Standard output is a pipe whose reader has gone before the child starts.
  bool stdout_reader_gone = false;
  /// A terminal translates each line feed the child writes into "\r\n".
  Terminal terminal = Terminal::None;
  std::vector<SignalStep> signals;  // taken in this order
};

/// Runs `program` (a path) to completion, with SIGPIPE at its default action
/// as a shell starts it. Never throws on a failing child; aborts the test
/// process only if the child cannot be started at all.
ProcessResult run_process(const std::string& program, const ProcessOptions& options);

/// The built tesmo-ingest binary.
std::string tesmo_ingest_binary();
/// tesmo-ingest with a wall clock five seconds ahead of the system's: the
/// records of its incremental runs trust directories made just before.
std::string tesmo_ingest_clock_ahead_binary();

/// Root of the source tree (for the examples/ folder and similar fixtures).
std::string source_dir();

}  // namespace testing_support
