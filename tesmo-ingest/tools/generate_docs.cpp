// Build-time generator of the files installed beside the program: the
// manual page and the completion scripts of bash, zsh and fish, all made
// from the one command definition. Not installed; reads no configuration.
//
//   generate_docs OUT_DIR
//
// writes OUT_DIR/tesmo-ingest.1, OUT_DIR/tesmo-ingest.bash,
// OUT_DIR/_tesmo-ingest (zsh) and OUT_DIR/tesmo-ingest.fish.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tesmo_ingest/cli.h"
#include "tesmo_ingest/completion.h"
#include "tesmo_ingest/manpage.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "generate_docs: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "generate_docs: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_docs OUT_DIR\n");
    return 2;
  }
  namespace cli = tesmo_ingest::cli;
  namespace completion = tesmo_ingest::completion;
  const std::filesystem::path dir = argv[1];
  const cli::CommandDef& def = cli::definition();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const bool ok =
      write_file(dir / (def.name + ".1"), tesmo_ingest::manpage::page(def)) &&
      write_file(dir / (def.name + ".bash"), completion::script(cli::Shell::Bash, def)) &&
      write_file(dir / ("_" + def.name), completion::script(cli::Shell::Zsh, def)) &&
      write_file(dir / (def.name + ".fish"), completion::script(cli::Shell::Fish, def));
  return ok ? 0 : 1;
}
