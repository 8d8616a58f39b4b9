#pragma once
// What every completion script is made from: the command tree flattened into
// one node per command, the words a user can type at each, and the quoting
// the shells share. Each shell's script is written in a file of its own.

#include <string>
#include <string_view>
#include <vector>

#include "tesmo_ingest/cli.h"

namespace tesmo_ingest::completion {

/// One command of the tree, flattened: `key` is the path of names from the
/// root ("tesmo-ingest ingest"), the form every script dispatches on.
struct Node {
  std::string key;
  const cli::CommandDef* def = nullptr;
  const cli::CommandDef* parent = nullptr;  // nullptr for the root
};

/// Every command of the tree, the root first, each before its subcommands.
std::vector<Node> nodes(const cli::CommandDef& def);

/// The words that name an option on the command line: "-h", "--help".
std::vector<std::string> option_words(const cli::ArgDef& arg);

/// The arguments of `def` that are not positional, in order.
std::vector<const cli::ArgDef*> options(const cli::CommandDef& def);

/// The argument a bare word fills; every command has at most one positional
/// argument (repeatable or not), so that one decides. nullptr when none.
const cli::ArgDef* positional(const cli::CommandDef& def);

/// The words a value may be: the choices, or for the `help` subcommand the
/// names of its parent's subcommands.
std::vector<std::string> value_words(const Node& node, const cli::ArgDef& arg);

std::string join(const std::vector<std::string>& words, std::string_view sep = " ");

/// `name` with every byte but ASCII letters and digits replaced by '_'.
std::string identifier(std::string_view name);

/// Single-quoted text for POSIX shells: ' becomes '\''.
std::string sh_quote(std::string_view text);

/// Single-quoted text in which ' is written twice, as elvish and PowerShell
/// read it.
std::string doubled_quote(std::string_view text);

/// The script of each shell.
std::string bash(const cli::CommandDef& root);
std::string elvish(const cli::CommandDef& root);
std::string fish(const cli::CommandDef& root);
std::string powershell(const cli::CommandDef& root);
std::string zsh(const cli::CommandDef& root);

}  // namespace tesmo_ingest::completion
