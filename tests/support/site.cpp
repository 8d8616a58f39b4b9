/*
 * Lays out a temporary site on disk and composes the command lines that run the binary against it.
 * The file helpers write through one temporary directory, under config/, data/ and cdl/. A run
 * passes from ingest() to run(), which may put a wrapper in front, then to run_with_config(),
 * which assembles the final words and hands them to run_process().
 */
#include "site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace testing_support {

std::string site_config(uint16_t port) {
  return fmt::format("[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = {}\nsolr.core = files\n", port);
}

ProcessResult run_with_config(const std::string& config_dir, const std::vector<std::string>& command,
                              ProcessOptions options, const std::string& program) {
  options.args.insert(options.args.end(), {"--config-dir", config_dir});
  options.args.insert(options.args.end(), command.begin(), command.end());
  // The whole suite runs a second time with other options of the walk; an
  // option the test gives itself is not given twice.
  if (!command.empty() && (command.front() == "ingest" || command.front() == "catalog")) {
    std::vector<std::string> extra;
    bool keep = true;
    for (const std::string& word : extra_ingest_options()) {
      // A word that starts with two dashes decides for itself and for the values after it: if the
      // command already has --x, both words of "--x 4" are left out. Words are compared whole, so
      // --x=4 does not match --x.
      if (word.rfind("--", 0) == 0) {
        keep = std::find(command.begin(), command.end(), word) == command.end();
      }
      if (keep) extra.push_back(word);
    }
    // The place right after the subcommand: with no other options, the command "ingest a" makes 4
    // words in all, and 4 - 2 + 1 = 3 is the index of "a".
    const std::size_t at = options.args.size() - command.size() + 1;
    options.args.insert(options.args.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(),
                        extra.end());
  }
  options.env["NO_COLOR"] = "1";
  return run_process(options.program.value_or(program), options);
}

const std::vector<std::string>& extra_ingest_options() {
  // Read once, at the first call; later changes of the environment variable have no effect.
  static const std::vector<std::string> options = [] {
    std::vector<std::string> words;
    const char* value = std::getenv("TESMO_TEST_INGEST_OPTIONS");
    std::string_view text = value != nullptr ? value : "";
    while (!text.empty()) {
      const std::size_t end = text.find(' ');
      // A space at the front, as left by two in a row, yields no word.
      if (end != 0) words.emplace_back(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return words;
  }();
  return options;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

Site::Site(uint16_t port) {
  ::chmod(tmp_.path().c_str(), 0755);
  tmp_.write("config/orbalis.conf", site_config(port));
}

std::string Site::config_dir() const { return tmp_.sub("config"); }

std::string Site::data(std::string_view relative) const {
  return relative.empty() ? tmp_.sub("data") : tmp_.sub("data/" + std::string(relative));
}

std::vector<std::string> Site::under(std::vector<std::string> relative) const {
  for (std::string& path : relative) path = data(path);
  return sorted(std::move(relative));
}

std::string Site::file(std::string_view relative) const {
  return tmp_.write("data/" + std::string(relative), "");
}

std::string Site::dir(std::string_view relative) const {
  return tmp_.mkdir("data/" + std::string(relative));
}

ProcessResult Site::netcdf(std::string_view relative, std::string_view cdl) const {
  // Creating the empty file first also makes the parent directories that ncgen needs for its
  // output. The exit status of ncgen is left for the caller to check.
  const std::string path = file(relative);
  ProcessOptions ncgen;
  ncgen.args = {"-o", path, tmp_.write("cdl/" + std::string(relative) + ".cdl", cdl)};
  return run_process("/usr/bin/ncgen", ncgen);
}

void Site::write_datasets(std::string_view toml) const { tmp_.write("config/drs_config.toml", toml); }

void Site::datasets(const std::vector<DatasetTable>& tables) const {
  std::string toml;
  for (const DatasetTable& table : tables) {
    // The values go in unescaped, so they must not contain quotes or backslashes.
    toml += fmt::format("[{}]\nroot_dir = \"{}\"\ndrs_format = \"{}\"\n", table.name, data(table.root),
                        table.format);
    for (const std::string& line : table.lines) toml += line + "\n";
  }
  write_datasets(toml);
}

std::string Site::write_config(std::string_view relative, std::string_view content,
                               unsigned mode) const {
  // The mode is set by a separate chmod after the write, so the umask does not affect it.
  const std::string path = tmp_.write("config/" + std::string(relative), content);
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

ProcessResult Site::ingest(std::vector<std::string> extra, ProcessOptions options,
                           bool unprivileged) const {
  std::vector<std::string> command = {"ingest"};
  command.insert(command.end(), extra.begin(), extra.end());
  return run(std::move(command), std::move(options), unprivileged);
}

ProcessResult Site::run(std::vector<std::string> command, ProcessOptions options,
                        bool unprivileged) const {
  if (unprivileged && ::geteuid() == 0) {
    std::vector<std::string> wrapper = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        options.program.value_or(tesmo_ingest_binary())};
    // run_with_config() prefers options.program to its own argument, so the program is moved into
    // the wrapper's words and cleared here; otherwise setpriv would be skipped. The wrapper goes
    // to the very front because setpriv takes its own options first and then the program to start.
    options.program.reset();
    options.args.insert(options.args.begin(), wrapper.begin(), wrapper.end());
    return run_with_config(tmp_.sub("config"), command, std::move(options), "/usr/bin/setpriv");
  }
  return run_with_config(tmp_.sub("config"), command, std::move(options));
}

}  // namespace testing_support
