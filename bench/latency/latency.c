// An LD_PRELOAD library that makes metadata calls slow, as on a parallel file
// system where each is a round trip to a metadata server. Every directory
// open (open, openat and their 64-bit and fortified forms with O_DIRECTORY;
// opendir) and every stat-family call by path (stat, lstat, fstatat,
// newfstatat through its glibc entry points, statx, and the older __xstat
// forms) whose path lies under LATENCY_ROOT sleeps LATENCY_US microseconds
// before it is made. fstat of an open descriptor is not delayed.
//
// At exit it appends one line to the file LATENCY_REPORT (standard error
// when unset): "<program> delayed <n> directory opens and <m> stats".
//
// build: cc -O2 -shared -fPIC -o latency.so latency.c -ldl

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Wrappers with the names of libc's open and stat functions take the program's calls, sleep when
// the path qualifies, then hand the same arguments to the real function found through dlsym. The
// constructor reads the environment into the root, its length and the delay, which the wrappers
// afterwards only read; while the length or the delay is zero, calls pass through without
// sleeping. Path tests go through under_root and sleeps through wait_a_while, which also counts
// them. The destructor turns the two counters into the report line.
static const char* root;
static size_t root_length;
static long delay_ns;
// The counters are atomic because wrappers may run in several threads of the program at once.
static atomic_long delayed_opens;
static atomic_long delayed_stats;
// Timer slack belongs to a thread, so the note that it has been set is kept per thread too.
static __thread int slack_set;
// Standard error as it was at start: some programs close it before exit.
static int report_fd = -1;

// Without LATENCY_ROOT the length stays 0, which under_root takes as "delay nothing" before it
// touches the null root pointer.
__attribute__((constructor)) static void start(void) {
  root = getenv("LATENCY_ROOT");
  // Trailing slashes are dropped by shortening the length only; the string from the environment is
  // left as it is. "/data/" gets length 5, while "/" keeps length 1. Comparisons must therefore
  // use root_length and not the terminator of root.
  root_length = root != NULL ? strlen(root) : 0;
  while (root_length > 1 && root[root_length - 1] == '/') --root_length;
  const char* us = getenv("LATENCY_US");
  // Microseconds become nanoseconds here: LATENCY_US=250 gives 250000. Text that is not a number
  // gives 0 and so no delay.
  delay_ns = us != NULL ? atol(us) * 1000L : 0;
  // The copy gets a number of 100 or more, which leaves the low descriptors to the program, and it
  // is closed on exec. If the copy fails, report_fd is -1 and report writes nothing to it.
  report_fd = fcntl(2, F_DUPFD_CLOEXEC, 100);
}

// Runs on a normal exit; a process that ends through _exit or a fatal signal leaves no line.
__attribute__((destructor)) static void report(void) {
  char program[64] = "?";
  FILE* comm = fopen("/proc/self/comm", "r");
  if (comm != NULL) {
    // The name read ends in a newline, which would split the report line. If there is none,
    // strcspn returns the string's length and the terminator is merely written over itself. When
    // reading fails, the name stays "?".
    if (fgets(program, sizeof program, comm) != NULL) program[strcspn(program, "\n")] = '\0';
    fclose(comm);
  }
  // The longest line fits: 63 characters of name, two numbers of up to 20 and 37 of fixed text
  // make 140.
  char line[256];
  const int n = snprintf(line, sizeof line, "%s delayed %ld directory opens and %ld stats\n",
                         program, atomic_load(&delayed_opens), atomic_load(&delayed_stats));
  const char* path = getenv("LATENCY_REPORT");
  // The direct system call bypasses this library's own openat. O_APPEND together with a single
  // write puts the line at the current end of the file, so several processes can share one report.
  // When LATENCY_REPORT is set but cannot be opened, nothing is written; standard error is not
  // tried instead.
  const int fd = path != NULL ? (int)syscall(SYS_openat, AT_FDCWD, path,
                                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                              : report_fd;
  if (fd >= 0 && n > 0) {
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
  }
  if (fd >= 0) close(fd);
}

// Compares text only: symbolic links and ".." in the path are not resolved. Callers must have made
// sure that root_length is not 0.
static int under_root_absolute(const char* path) {
  if (strncmp(path, root, root_length) != 0) return 0;
  // The prefix must end at a component boundary. With root "/data", the path "/data/x" has '/' at
  // index 5 and matches, while "/data2/x" has '2' there and does not. For root "/" the next
  // character is already part of a name, hence the test for length 1.
  return path[root_length] == '\0' || path[root_length] == '/' || root_length == 1;
}

// Whether `path`, relative to `dirfd` unless absolute, lies under the root.
static int under_root(int dirfd, const char* path) {
  // An empty path (AT_EMPTY_PATH) is an fstat of the descriptor.
  if (root_length == 0 || delay_ns <= 0 || path == NULL || path[0] == '\0') return 0;
  // Only a relative path needs the lookup of its base directory below, which costs a further
  // system call.
  if (path[0] == '/') return under_root_absolute(path);
  // A relative path is judged by its base directory alone and is not joined to it. The kernel
  // reports that directory with symbolic links resolved, so LATENCY_ROOT has to be given in
  // resolved form for relative paths to match.
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else {
    // The calling thread's descriptor: a thread with a descriptor table of
    // its own (unshare(CLONE_FILES)) is not seen through /proc/self/fd.
    char link[64];
    snprintf(link, sizeof link, "/proc/thread-self/fd/%d", dirfd);
    // readlink does not terminate its result, so one byte is held back for the terminator. A
    // descriptor that cannot be looked up means no delay, and the real call then reports its own
    // error.
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  }
  return under_root_absolute(base);
}

// Sleeps for the set delay in the calling thread and adds one to the given counter.
static void wait_a_while(atomic_long* counter) {
  if (!slack_set) {
    // Linux may by default wake a sleeper some 50 microseconds late, which would distort short
    // delays; a slack of 1 nanosecond cuts that. Once per thread is enough.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    slack_set = 1;
  }
  atomic_fetch_add(counter, 1);
  // timespec wants nanoseconds below one second: a delay of 1500000 microseconds becomes 1 second
  // and 500000000 nanoseconds.
  struct timespec t = {delay_ns / 1000000000L, delay_ns % 1000000000L};
  // An interrupted nanosleep stores the time left in t, so the loop goes on with the remainder and
  // signals do not shorten the delay.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// RTLD_NEXT searches the libraries after this one; a plain lookup of the name could return the
// wrapper itself and recurse without end.
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// The flag is tested first, so opens without O_DIRECTORY skip the path lookup. errno is put back
// after the sleep, since an interrupted nanosleep sets it and the program would otherwise see a
// change it did not cause.
#define DELAY_OPEN(dirfd, path, flags)                                        \
  do {                                                                        \
    if (((flags) & O_DIRECTORY) && under_root((dirfd), (path))) {             \
      const int saved = errno;                                                \
      wait_a_while(&delayed_opens);                                           \
      errno = saved;                                                          \
    }                                                                         \
  } while (0)

// Like DELAY_OPEN but without a flag test, and counted separately as a stat.
#define DELAY_STAT(dirfd, path)                                               \
  do {                                                                        \
    if (under_root((dirfd), (path))) {                                        \
      const int saved = errno;                                                \
      wait_a_while(&delayed_stats);                                           \
      errno = saved;                                                          \
    }                                                                         \
  } while (0)

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

// Defines one wrapper; #name turns the same word into the string for dlsym, so the wrapper and the
// function it forwards to cannot differ. The pointer is looked up on the first call and kept. mode
// is handed on in any case, as the real function ignores it when nothing is created.
#define OPEN_FORWARD(name)                                                    \
  int name(const char* path, int flags, ...) {                                \
    static int (*real)(const char*, int, ...);                                \
    if (real == NULL) real = next(#name);                                     \
    va_list args;                                                             \
    va_start(args, flags);                                                    \
    const mode_t mode = mode_of(flags, args);                                 \
    va_end(args);                                                             \
    DELAY_OPEN(AT_FDCWD, path, flags);                                        \
    return real(path, flags, mode);                                           \
  }
OPEN_FORWARD(open)
OPEN_FORWARD(open64)

#define OPENAT_FORWARD(name)                                                  \
  int name(int dirfd, const char* path, int flags, ...) {                     \
    static int (*real)(int, const char*, int, ...);                           \
    if (real == NULL) real = next(#name);                                     \
    va_list args;                                                             \
    va_start(args, flags);                                                    \
    const mode_t mode = mode_of(flags, args);                                 \
    va_end(args);                                                             \
    DELAY_OPEN(dirfd, path, flags);                                           \
    return real(dirfd, path, flags, mode);                                    \
  }
OPENAT_FORWARD(openat)
OPENAT_FORWARD(openat64)

#define OPEN2_FORWARD(name)                                                   \
  int name(const char* path, int flags) {                                     \
    static int (*real)(const char*, int);                                     \
    if (real == NULL) real = next(#name);                                     \
    DELAY_OPEN(AT_FDCWD, path, flags);                                        \
    return real(path, flags);                                                 \
  }
OPEN2_FORWARD(__open_2)
OPEN2_FORWARD(__open64_2)

#define OPENAT2_FORWARD(name)                                                 \
  int name(int dirfd, const char* path, int flags) {                          \
    static int (*real)(int, const char*, int);                                \
    if (real == NULL) real = next(#name);                                     \
    DELAY_OPEN(dirfd, path, flags);                                           \
    return real(dirfd, path, flags);                                          \
  }
OPENAT2_FORWARD(__openat_2)
OPENAT2_FORWARD(__openat64_2)

DIR* opendir(const char* path) {
  static DIR* (*real)(const char*);
  if (real == NULL) real = next("opendir");
  // opendir has no flags argument, so O_DIRECTORY is given here to pass the macro's test.
  DELAY_OPEN(AT_FDCWD, path, O_DIRECTORY);
  return real(path);
}

// The type parameter lets the plain and the 64-bit forms share one body; the buffer is only handed
// on, never read.
#define STAT_FORWARD(name, type)                                              \
  int name(const char* path, type* buf) {                                     \
    static int (*real)(const char*, type*);                                   \
    if (real == NULL) real = next(#name);                                     \
    DELAY_STAT(AT_FDCWD, path);                                               \
    return real(path, buf);                                                   \
  }
STAT_FORWARD(stat, struct stat)
STAT_FORWARD(lstat, struct stat)
STAT_FORWARD(stat64, struct stat64)
STAT_FORWARD(lstat64, struct stat64)

#define FSTATAT_FORWARD(name, type)                                           \
  int name(int dirfd, const char* path, type* buf, int flags) {               \
    static int (*real)(int, const char*, type*, int);                         \
    if (real == NULL) real = next(#name);                                     \
    DELAY_STAT(dirfd, path);                                                  \
    return real(dirfd, path, buf, flags);                                     \
  }
FSTATAT_FORWARD(fstatat, struct stat)
FSTATAT_FORWARD(fstatat64, struct stat64)

#define XSTAT_FORWARD(name, type)                                             \
  int name(int version, const char* path, type* buf) {                        \
    static int (*real)(int, const char*, type*);                              \
    if (real == NULL) real = next(#name);                                     \
    DELAY_STAT(AT_FDCWD, path);                                               \
    return real(version, path, buf);                                          \
  }
XSTAT_FORWARD(__xstat, struct stat)
XSTAT_FORWARD(__lxstat, struct stat)
XSTAT_FORWARD(__xstat64, struct stat64)
XSTAT_FORWARD(__lxstat64, struct stat64)

#define FXSTATAT_FORWARD(name, type)                                          \
  int name(int version, int dirfd, const char* path, type* buf, int flags) {  \
    static int (*real)(int, int, const char*, type*, int);                    \
    if (real == NULL) real = next(#name);                                     \
    DELAY_STAT(dirfd, path);                                                  \
    return real(version, dirfd, path, buf, flags);                            \
  }
FXSTATAT_FORWARD(__fxstatat, struct stat)
FXSTATAT_FORWARD(__fxstatat64, struct stat64)

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* buf) {
  static int (*real)(int, const char*, int, unsigned, struct statx*);
  if (real == NULL) real = next("statx");
  // With an empty path, statx works on the descriptor itself, and under_root then returns 0, so it
  // goes undelayed like fstat.
  DELAY_STAT(dirfd, path);
  return real(dirfd, path, flags, mask, buf);
}
