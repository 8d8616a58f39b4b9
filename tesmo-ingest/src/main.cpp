// Entry of tesmo-ingest: parses the command line, installs logging, loads the
// configuration and runs one subcommand. Exit status: 0 on success, 1 for an
// error of the run, 2 for a usage error, 101 for a crash.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <tesmo/log.h>

#include "tesmo_ingest/app.h"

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
