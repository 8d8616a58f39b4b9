/*
 * Starts a child with posix_spawn, feeds its standard input and drains both outputs in one poll
 * loop, then reaps it and turns its wait status into a result. Pipes, a terminal or files are laid
 * over descriptors 0 to 2 by file actions set up before the spawn. Signal steps run on the same
 * thread between polls, matched against the output gathered so far. The child is reaped only after
 * the loop, so its pid stays valid for those signals.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace testing_support {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "run_process: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Whether `signal` is pending for the process `pid`, sent to the process
// or to its main thread; false once the process has ended or cannot be seen.
bool pending(pid_t pid, int signal) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (status == nullptr) return false;
  bool is_pending = false;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    const std::string_view text(line);
    if (text.starts_with("State:")) {
      const std::size_t state = text.find_first_not_of(" \t", 6);
      if (state != std::string_view::npos && (text[state] == 'Z' || text[state] == 'X')) {
        is_pending = false;  // ended: nothing is pending any more
        break;
      }
    }
    if (text.starts_with("ShdPnd:") || text.starts_with("SigPnd:")) {
      // The mask is hexadecimal and signal n is bit n - 1: SIGTERM, 15, is bit 14, mask 4000. Both
      // prefixes are 7 characters long, which the offset relies on.
      const unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
      if ((mask >> (signal - 1)) & 1ULL) is_pending = true;
    }
  }
  std::fclose(status);
  return is_pending;
}

// Waits until the process `pid` has taken `signal` (a handler or a signalfd
// has it, or it ended the process), for at most a minute: a child that
// blocks it for good leaves the test to fail on what the child did.
void await_taken(pid_t pid, int signal) {
  for (int waited_ms = 0; waited_ms < 60'000 && pending(pid, signal); ++waited_ms) usleep(1000);
}

// Inherited variables go into a map first, then the options replace or erase them, so each name
// appears once. With clear_env only the values given in the options remain.
std::vector<std::string> build_env(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      // Splits at the first equals sign, so A=b=c gives the name A and the value b=c; an entry
      // without one is dropped.
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The controlling side of a new pseudo-terminal, and the path of the other
// side, which the child opens.
int open_terminal(std::string& slave_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
  const char* name = ptsname(master);
  if (name == nullptr) die("ptsname");
  // ptsname returns a static buffer that a later call may overwrite, hence the copy.
  slave_path = name;
  return master;
}

}  // namespace

ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from holding the write end of its own standard input, which
  // would hide end of file from it. The copies made on 0 to 2 do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    die("pipe");
  }
  // A terminal stands in for the pipe's reading end; the pipe is then unused.
  std::string slave_path;
  if (options.terminal != Terminal::None) {
    const int master = open_terminal(slave_path);
    const int replaced = options.terminal == Terminal::Stderr ? err_pipe[0] : out_pipe[0];
    // Puts the terminal under the descriptor number of the pipe's reading end, so the poll loop
    // reads either one without a special case.
    dup3(master, replaced, O_CLOEXEC);
    close(master);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_text || options.close_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // File actions run in the order added, so a later one replaces an earlier one on the same
  // descriptor: stdout_file wins over the terminal, and stdout_reader_gone over both.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.terminal == Terminal::Stderr) {
    posix_spawn_file_actions_addopen(&actions, 2, slave_path.c_str(), O_RDWR | O_NOCTTY, 0);
  } else if (options.terminal == Terminal::StdoutAndStderr) {
    posix_spawn_file_actions_addopen(&actions, 1, slave_path.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (options.stdout_file) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file->c_str(), O_WRONLY, 0);
  }
  if (options.stderr_file) {
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file->c_str(), O_WRONLY, 0);
  }
  int gone_pipe[2] = {-1, -1};
  if (options.stdout_reader_gone) {
    if (pipe2(gone_pipe, O_CLOEXEC) != 0) die("pipe");
    close(gone_pipe[0]);
    posix_spawn_file_actions_adddup2(&actions, gone_pipe[1], 1);
  }
  // Comes after the opens, so relative paths in stdout_file and stderr_file are resolved in the
  // test's directory, while a relative program path is resolved in cwd.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // This process ignores SIGPIPE (below); its children must not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args_storage;
  args_storage.push_back(program);
  args_storage.insert(args_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage = build_env(options);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (gone_pipe[1] >= 0) close(gone_pipe[1]);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, which is what die() prints.
    errno = rc;
    die(program.c_str());
  }
  // If this process kept the writing ends of the outputs open, the reads below would never reach
  // end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Feed standard input and drain both outputs together so that no pipe fills up.
  std::string input = options.stdin_text.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could stall while the child is itself stuck on a full
    // output pipe that nobody drains.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // Set for the whole process and not restored. A child that stops reading its input then shows up
  // as EPIPE from write instead of killing the tests.
  signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  // Both streams on one terminal: the second pipe is never written.
  int open_outputs = 2;
  if (options.terminal == Terminal::StdoutAndStderr) {
    close(fds[1]);
    fds[1] = -1;
    open_outputs = 1;
  }
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  std::size_t next_signal = 0;
  // Runs as many steps as are due, in order, and stops at the first whose text is missing. The
  // search covers all output so far, so two steps that wait for the same word can both run in one
  // call.
  auto send_due_signals = [&] {
    while (next_signal < options.signals.size()) {
      const SignalStep& step = options.signals[next_signal];
      if (!step.after.empty() && result.out.find(step.after) == std::string::npos &&
          result.err.find(step.after) == std::string::npos) {
        return;
      }
      if (step.signal != 0) {
        kill(pid, step.signal);
        await_taken(pid, step.signal);
      }
      if (step.then) step.then();
      ++next_signal;
    }
  };
  while (open_outputs > 0 || in_fd >= 0) {
    send_due_signals();
    pollfd pfds[3];
    int n = 0;
    int index_of[3];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfds[n] = {fds[i], POLLIN, 0};
        index_of[n++] = i;
      }
    }
    if (in_fd >= 0) {
      pfds[n] = {in_fd, POLLOUT, 0};
      index_of[n++] = 2;
    }
    if (poll(pfds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    for (int k = 0; k < n; ++k) {
      if (pfds[k].revents == 0) continue;
      int i = index_of[k];
      if (i == 2) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A full pipe is retried at the next poll. After another error, such as EPIPE from a child
        // that closed its input, the rest is given up by counting it as written.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        // A terminal whose other side is closed by the child's exit reads EIO.
        close(fds[i]);
        fds[i] = -1;
        --open_outputs;
      }
    }
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // As a shell reports it: SIGKILL, 9, gives 137. A child that exits with 137 by itself leaves
    // signal at 0.
    result.status = 128 + WTERMSIG(wstatus);
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

std::string tesmo_ingest_binary() { return TESMO_INGEST_BIN; }
std::string tesmo_ingest_clock_ahead_binary() { return TESMO_INGEST_CLOCK_AHEAD_BIN; }

std::string source_dir() { return TESMO_SOURCE_DIR; }

}  // namespace testing_support
