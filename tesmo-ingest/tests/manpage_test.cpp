/*
 * Checks the roff escaping by table, then the whole manual page by running it through man. The
 * page is built from cli::definition(), and the same command tree, together with
 * config::site_keys(), supplies the texts searched for in the output, so a new option or key is
 * covered without a change here. Output and expected help texts both pass through squeeze, because
 * man breaks lines and stretches spaces.
 */
#include "tesmo_ingest/manpage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "tesmo_ingest/config.h"

namespace tesmo_ingest::manpage {
namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

// Roff takes a line that starts with a dot or an apostrophe as a request, so \& goes in front of
// it.
TEST(ManPage, EscapesRoff) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"},
      {"--data-dir", "\\-\\-data\\-dir"},
      {"a\\b", "a\\eb"},
      {".starts like a request", "\\&.starts like a request"},
      {"'also", "\\&'also"},
      {"two\nlines", "two lines"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escape(text), expected) << text;
}

// White space runs as single spaces, so that wrapped and justified lines
// compare as the texts they hold.
std::string squeeze(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    // Leading white space is dropped, while a trailing run leaves one space: " a \n b\n" gives "a
    // b ".
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// The page as man shows it in 80 columns: without a warning, with every
// subcommand, every argument with its help text, and every key of
// orbalis.conf.
TEST(ManPage, RendersWithoutWarningsAndNamesEverything) {
  TempDir dir;
  const cli::CommandDef& def = cli::definition();
  const std::string path = dir.write("tesmo-ingest.1", page(def));
  ProcessOptions options;
  // With -l man reads the path as a local file, and --warnings sends formatting complaints to
  // stderr, which must stay empty.
  options.args = {"--warnings", "-l", path};
  // The fixed width and locale keep the layout repeatable, and cat replaces an interactive pager.
  options.env = {{"MANWIDTH", "80"}, {"LC_ALL", "C"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
  const ProcessResult r = testing_support::run_process("/usr/bin/man", options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string shown = squeeze(r.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES",
                              "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(shown.find(std::string(" ") + section + " "), std::string::npos) << section;
  }
  EXPECT_NE(shown.find("tesmo-ingest " + std::string(cli::kVersion)), std::string::npos);

  const auto check_args = [&shown](const cli::CommandDef& command) {
    for (const cli::ArgDef& arg : command.args) {
      EXPECT_NE(shown.find(squeeze(arg.help)), std::string::npos) << arg.help;
      if (arg.positional) {
        EXPECT_NE(shown.find(arg.value_name), std::string::npos) << arg.value_name;
      } else if (!arg.long_name.empty()) {
        EXPECT_NE(shown.find("--" + arg.long_name), std::string::npos) << arg.long_name;
      }
      if (!arg.env.empty()) {
        EXPECT_NE(shown.find(arg.env), std::string::npos) << arg.env;
      }
    }
  };
  check_args(def);
  // Every subcommand in the synopsis and with its own section, to any depth.
  std::vector<std::pair<std::string, const cli::CommandDef*>> pending;
  for (const cli::CommandDef& sub : def.subcommands) {
    pending.emplace_back(def.name + " " + sub.name, &sub);
  }
  while (!pending.empty()) {
    // Copied rather than bound by reference, since pop_back destroys the element and name is still
    // needed for the children.
    const auto [name, command] = pending.back();
    pending.pop_back();
    EXPECT_NE(shown.find(" " + name + " " + squeeze(command->help)), std::string::npos) << name;
    check_args(*command);
    for (const cli::CommandDef& sub : command->subcommands) {
      pending.emplace_back(name + " " + sub.name, &sub);
    }
  }
  for (const config::SiteKey& key : config::site_keys()) {
    const std::string term = std::string(key.name) + " = " + std::string(key.value_name);
    // A required key must read "name = value (required) help", with the help directly after the
    // mark.
    EXPECT_NE(shown.find(term + (key.required ? " (required) " : " ") + squeeze(std::string(key.help))),
              std::string::npos)
        << key.name;
  }
}

}  // namespace
}  // namespace tesmo_ingest::manpage
