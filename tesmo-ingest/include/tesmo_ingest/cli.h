#pragma once
// The command line: one definition of the command tree, from which both the
// parser and the shell completion scripts are made, and the parsed result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/version.h"

namespace tesmo_ingest::cli {

inline constexpr std::string_view kProgramName = "tesmo-ingest";

/// What a shell should offer for an argument's value.
enum class ValueHint {
  None,       // free text, nothing to offer
  Directory,  // directory names
  Path,       // file and directory names
  Choice,     // one of `ArgDef::choices`
  Command,    // the name of a sibling subcommand (the `help` subcommand)
  Dataset,    // the name of a configured dataset, read when the shell completes
};

/// What text an argument's value may be; anything else is a usage error.
enum class ValueType {
  Bytes,  // any bytes the operating system passes (paths)
  Utf8,   // valid UTF-8
  U64,    // plain decimal digits, at most 18446744073709551615
  Count,  // plain decimal digits, from 1 to 4294967295
};

/// One option, flag or positional argument of a command.
struct ArgDef {
  std::string id;          // field name, e.g. "config-dir"
  char short_name = '\0';  // 'v' for -v; '\0' when there is none
  std::string long_name;   // "config-dir" for --config-dir; empty when none
  std::string value_name;  // "CONFIG_DIR"; empty for a flag
  std::string help;
  bool positional = false;
  bool required = false;
  bool repeatable = false;  // counted flag, option given many times, or positional taking many values
  ValueHint hint = ValueHint::None;
  ValueType type = ValueType::Bytes;
  std::vector<std::string> choices;  // for ValueHint::Choice
  std::string env;                   // environment variable read when absent
  std::string default_value;         // shown in the help; applied by the caller
  std::vector<std::string> conflicts;  // ids of arguments it cannot be given with
  uint32_t max_count = 0;  // ValueType::Count: the largest value accepted; 0: any

  bool takes_value() const { return !value_name.empty(); }
  /// "-v", "--config-dir", or the value name of a positional.
  std::string display_name() const;
};

/// A command with its arguments and subcommands, in the order of definition.
/// The help and version flags are listed as ordinary arguments so that the
/// completion scripts offer them too.
struct CommandDef {
  std::string name;
  std::string help;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  const ArgDef* find_arg(std::string_view id) const;
  const CommandDef* find_subcommand(std::string_view name) const;
};

/// The whole command tree of tesmo-ingest. Built once; immutable afterwards.
const CommandDef& definition();

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

using DeleteArgs = commands::DeleteOpts;

struct ExplainArgs {
  std::vector<std::string> paths;  // as typed; "-" stands for standard input
};

struct CompletionArgs {
  Shell shell = Shell::Bash;
};

using DatasetsArgs = commands::DatasetsOpts;

using Command = std::variant<commands::IngestOpts, commands::CatalogOpts, DeleteArgs, ExplainArgs,
                             DatasetsArgs, CompletionArgs>;

/// When log lines are styled with terminal escapes.
enum class ColorMode { Auto, Always, Never };

/// How log records are written: text lines, or one JSON object per line.
enum class LogFormat { Text, Json };

/// The parsed command line.
struct Cli {
  uint8_t verbosity = 0;
  bool quiet = false;  // -q: errors only
  std::optional<std::string> config_dir;
  bool config_dir_from_env = false;  // config_dir is ORBALIS_CONFIG_DIR's
  ColorMode color = ColorMode::Auto;
  LogFormat log_format = LogFormat::Text;
  Command command;
};

/// The parser ended the run itself: help, version or a usage error, with the
/// text to print on each stream and the exit status.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

/// Parses `args` (without the program name). "ORBALIS_CONFIG_DIR" is read
/// from the process environment when `--config-dir` is absent; an empty
/// value counts as unset.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);

}  // namespace tesmo_ingest::cli
