// Entry of tesmo-ingest: parses the command line, installs logging, loads the
// configuration and runs one subcommand. Exit status: 0 on success, 1 for an
// error of the run, 2 for a usage error, 101 for a crash.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <base/log.h>

#include "tesmo_ingest/app.h"

#ifdef TESMO_WITH_JEMALLOC
// jemalloc's settings, read when it starts (MALLOC_CONF in the environment
// still overrides them): one arena rather than four per processor, and
// freed pages returned within a second. The run's threads allocate little
// per file, and what they do take comes from each thread's cache, so one
// arena costs no measurable time, while every further arena keeps pages of
// its own: a run of a million files peaks near 44 MiB with one and 50 with
// eight.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return tesmo_ingest::run(args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tesmo-ingest: fatal error: %s\n", e.what());
    return 101;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "tesmo-ingest: fatal error: unknown exception\n");
    return 101;
  }
}
