// tesmo-ingest whose wall clock runs five seconds ahead of the system's.
// Its records take directories made just before the run for settled: the
// end-to-end tests of incremental runs use it where they need a tree that
// the record trusts, instead of waiting out the file system's tick.

#include <cstdint>
#include <string>
#include <vector>

#include <tesmo/record/dataset_state.h>

#include "tesmo_ingest/app.h"

int main(int argc, char** argv) {
  constexpr int64_t kAheadNs = 5'000'000'000;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tesmo_ingest::cli::Environment env = tesmo_ingest::cli::system_environment();
  env.wall_clock = [] { return tesmo::record::system_wall_clock() + kAheadNs; };
  return tesmo_ingest::run(args, env);
}
