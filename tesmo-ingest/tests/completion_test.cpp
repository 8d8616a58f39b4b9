#include "tesmo_ingest/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tesmo_ingest::completion {
namespace {

using cli::Shell;

constexpr Shell kShells[] = {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::PowerShell,
                             Shell::Zsh};

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Whether `word` stands in `text` as a whole word, not inside a longer one
// ("-v" inside "--version", "help" inside "--help").
bool has_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !is_word_byte(text[at - 1])) &&
        (end == text.size() || !is_word_byte(text[end]))) {
      return true;
    }
  }
  return false;
}

// Every word a user can type is in every script. The scripts are run in the
// real shells by the end-to-end tests; this covers PowerShell too, which is
// not installed there.
TEST(Completion, ScriptsNameEveryWordOfTheDefinition) {
  const cli::CommandDef& def = cli::definition();
  for (const Shell shell : kShells) {
    const std::string text = script(shell, def);
    // fish names options by their name without dashes, after -s or -l.
    const bool fish = shell == Shell::Fish;
    const std::vector<std::string> words = {
        "ingest",
        "delete",
        "completion",
        "help",
        fish ? "-s v" : "-v",
        fish ? "-l config-dir" : "--config-dir",
        fish ? "-l data-dir" : "--data-dir",
        fish ? "-l batch-size" : "--batch-size",
        fish ? "-s y" : "-y",
        "explain",
        fish ? "-l dataset" : "--dataset",
        fish ? "-l progress" : "--progress",
        fish ? "-l report-json" : "--report-json",
        "always",
        "never",
        fish ? "-l walk-threads" : "--walk-threads",
        fish ? "-l in-flight" : "--in-flight",
        fish ? "-l commit" : "--commit",
        "bash",
        "elvish",
        "fish",
        "powershell",
        "zsh"};
    for (const std::string& word : words) {
      EXPECT_TRUE(has_word(text, word)) << static_cast<int>(shell) << ": " << word;
    }
  }
}

// The scripts follow the definition they are given, so a change of the
// command tree reaches all five.
TEST(Completion, ScriptsFollowTheDefinition) {
  cli::CommandDef def;
  def.name = "toolx";
  cli::ArgDef level;
  level.id = "level";
  level.long_name = "level";
  level.value_name = "LEVEL";
  level.hint = cli::ValueHint::Choice;
  level.choices = {"lowq", "highq"};
  level.help = "It's a [level]: pick one";
  cli::CommandDef sub;
  sub.name = "frob";
  sub.help = "Frobnicate";
  sub.args.push_back(level);
  def.subcommands.push_back(sub);
  for (const Shell shell : kShells) {
    const std::string text = script(shell, def);
    for (const char* word : {"toolx", "frob", "level", "lowq", "highq"}) {
      EXPECT_NE(text.find(word), std::string::npos) << static_cast<int>(shell) << ": " << word;
    }
    EXPECT_EQ(text.find("tesmo"), std::string::npos) << static_cast<int>(shell);
  }
  // Quotes and brackets in help texts are escaped for the shell's syntax.
  EXPECT_NE(script(Shell::Zsh, def).find("It'\\''s a \\[level\\]\\: pick one"),
            std::string::npos);
  EXPECT_NE(script(Shell::Fish, def).find("'It\\'s a [level]: pick one'"), std::string::npos);
  EXPECT_NE(script(Shell::Elvish, def).find("'It''s a [level]: pick one'"), std::string::npos);
  EXPECT_NE(script(Shell::PowerShell, def).find("'It''s a [level]: pick one'"),
            std::string::npos);
}

}  // namespace
}  // namespace tesmo_ingest::completion
