#include "tesmo_ingest/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <tesmo/ingest/path.h>
#include <base/text.h>

namespace tesmo_ingest::cli {

namespace {

// The environment variable read when --config-dir is absent.
constexpr const char* kConfigDirEnv = "ORBALIS_CONFIG_DIR";

// The option --NAME, whose id is NAME too; it takes a value shown as
// <VALUE_NAME>, or is a flag when `value_name` is empty.
ArgDef option(std::string name, std::string value_name, std::string help) {
  ArgDef arg;
  arg.id = name;
  arg.long_name = std::move(name);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  return arg;
}

// The required positional argument `id`, shown as VALUE_NAME.
ArgDef positional(std::string id, std::string value_name, ValueHint hint, std::string help) {
  ArgDef arg;
  arg.id = std::move(id);
  arg.value_name = std::move(value_name);
  arg.positional = true;
  arg.required = true;
  arg.hint = hint;
  arg.help = std::move(help);
  return arg;
}

ArgDef help_flag() {
  ArgDef arg = option("help", "", "Print help information");
  arg.short_name = 'h';
  return arg;
}

// --data-dir of a subcommand that walks the datasets, with its help text.
ArgDef data_dir_option(std::string help) {
  ArgDef arg = option("data-dir", "DATA_DIR", std::move(help));
  arg.hint = ValueHint::Directory;
  return arg;
}

// --dataset, --progress and --report-json, which follow --data-dir in every
// subcommand that walks the datasets.
void add_selection_and_report_options(CommandDef& command) {
  ArgDef dataset = option(
      "dataset", "NAME",
      "Only the dataset of this name; repeat for several. The datasets are taken in the order of "
      "the configuration. Cannot be combined with --data-dir.");
  dataset.repeatable = true;
  dataset.type = ValueType::Utf8;
  dataset.hint = ValueHint::Dataset;
  dataset.conflicts = {"data-dir"};
  command.args.push_back(dataset);

  ArgDef progress = option(
      "progress", "WHEN",
      "Show a status line with the progress of the run on standard error: auto (only when "
      "standard error is a terminal), always or never");
  progress.hint = ValueHint::Choice;
  progress.choices = {"auto", "always", "never"};
  progress.default_value = "auto";
  command.args.push_back(progress);

  ArgDef report_json = option(
      "report-json", "FILE",
      "Write the report of the run as one JSON object to this file when the run ends, also "
      "when datasets failed or the run was interrupted");
  report_json.hint = ValueHint::Path;
  command.args.push_back(report_json);
}

// --walk-threads; its help names `work`, what the walk reads ahead of.
ArgDef walk_threads_option(std::string_view work) {
  ArgDef arg = option(
      "walk-threads", "WALK_THREADS",
      fmt::format("Number of threads that read directories ahead of the {}, shared by all "
                  "datasets; 1 walks each dataset on one thread",
                  work));
  arg.default_value = fmt::format("{}", tesmo::ingest::RunRequest::kDefaultWalkThreads);
  arg.type = ValueType::Count;
  // More threads than this only add load to the file system and the machine.
  arg.max_count = commands::kMaxWalkThreads;
  return arg;
}

CommandDef build_definition() {
  CommandDef root;
  root.name = std::string(kProgramName);

  ArgDef verbosity;
  verbosity.id = "verbosity";
  verbosity.short_name = 'v';
  verbosity.repeatable = true;
  verbosity.help = "Log level to use, defaults to warning (0) up to trace (3+).";
  root.args.push_back(verbosity);
  ArgDef quiet = option("quiet", "", "Log errors only; cannot be combined with -v.");
  quiet.long_name.clear();
  quiet.short_name = 'q';
  quiet.conflicts = {"verbosity"};
  root.args.push_back(quiet);
  ArgDef config_dir = option(
      "config-dir", "CONFIG_DIR",
      "Directory with tesmo config files. If not set, defaults to an OS specific default e.g. on "
      "Linux ~/.config/tesmo");
  config_dir.hint = ValueHint::Directory;
  config_dir.env = kConfigDirEnv;
  root.args.push_back(config_dir);
  ArgDef color = option(
      "color", "WHEN",
      "Style log lines with colours: auto (only when they go to a terminal and NO_COLOR is not "
      "set), always or never");
  color.hint = ValueHint::Choice;
  color.choices = {"auto", "always", "never"};
  color.default_value = "auto";
  root.args.push_back(color);
  ArgDef log_format = option(
      "log-format", "FORMAT",
      "How log records are written: text (one line each) or json (one JSON object per line, "
      "whatever the message holds, for log shippers and jq)");
  log_format.hint = ValueHint::Choice;
  log_format.choices = {"text", "json"};
  log_format.default_value = "text";
  root.args.push_back(log_format);
  root.args.push_back(help_flag());
  ArgDef version = option("version", "", "Print version information");
  version.short_name = 'V';
  root.args.push_back(version);

  CommandDef ingest;
  ingest.name = "ingest";
  ingest.help = "Ingest DRS-like file paths into Solr";
  ingest.args.push_back(data_dir_option(
      "Directory to ingest. If not present, all configured datasets are ingested. Can be set to a "
      "directory within a dataset to only import data within that directory using the enclosing "
      "dataset for its configuration."));
  ArgDef batch_size = option("batch-size", "BATCH_SIZE", "Size of batches to send to solr");
  batch_size.default_value = fmt::format("{}", commands::kDefaultBatchSize);
  batch_size.type = ValueType::U64;
  ingest.args.push_back(batch_size);
  add_selection_and_report_options(ingest);
  ingest.args.push_back(option(
      "keep-superseded", "",
      "Keep older versions in the latest core. By default, after each dataset the documents of "
      "versions that a newer version of the same files supersedes are removed from it."));
  ingest.args.push_back(option(
      "prune", "",
      "After each dataset, remove from both cores the documents below the ingested directory "
      "whose files no longer exist or whose paths the dataset's layout refuses. Nothing is "
      "removed when more than half of the documents would go, or when a large subtree is gone "
      "below a directory that is left empty."));
  ingest.args.push_back(option("prune-force", "",
                               "Prune as --prune does, even when more than half of the documents "
                               "would go, or when a large subtree is gone below a directory that "
                               "is left empty (an unmounted file system looks like that)."));
  ingest.args.push_back(option("prune-dry-run", "",
                               "Decide as --prune (or with --prune-force, as it) would and log how "
                               "many documents of each core would go, with up to ten of their "
                               "paths, removing nothing."));
  ingest.args.push_back(walk_threads_option("ingest"));
  ArgDef in_flight = option("in-flight", "IN_FLIGHT",
                            "Number of update requests of one dataset sent to solr at once");
  in_flight.default_value = "1";
  in_flight.type = ValueType::Count;
  // Each request in flight holds a batch in memory and a connection to Solr.
  in_flight.max_count = commands::kMaxInFlight;
  ingest.args.push_back(in_flight);
  ArgDef commit = option(
      "commit", "COMMIT",
      "When solr makes the documents visible: with every update (each) or once per core at the "
      "end of each dataset (end)");
  commit.default_value = "each";
  commit.hint = ValueHint::Choice;
  commit.choices = {"each", "end"};
  ingest.args.push_back(commit);
  ingest.args.push_back(option(
      "incremental", "",
      "Keep a record of each dataset's run and, on the next run, walk only the directories that "
      "changed since: an unchanged directory is not read, and its files are neither converted "
      "nor sent. A file rewritten in place, without a change to its directory, is not noticed."));
  ingest.args.push_back(option(
      "full", "",
      "Walk and send everything, as without --incremental, and write the records of "
      "--incremental anew"));
  ArgDef state_dir = option(
      "state-dir", "STATE_DIR",
      "Directory of the records of --incremental, one file per dataset and Solr site. If not "
      "set, $XDG_STATE_HOME/tesmo-ingest, or ~/.local/state/tesmo-ingest");
  state_dir.hint = ValueHint::Directory;
  ingest.args.push_back(state_dir);
  ingest.args.push_back(help_flag());

  CommandDef catalog;
  catalog.name = "catalog";
  catalog.help = "Write an intake-esm catalogue of the DRS files instead of ingesting them";
  ArgDef output = option(
      "output", "PREFIX",
      "Where to write the catalogue: PREFIX.csv.gz holds one row per file, PREFIX.json describes "
      "it for intake-esm. Both are replaced whole or not at all.");
  output.required = true;
  output.hint = ValueHint::Path;
  catalog.args.push_back(output);
  catalog.args.push_back(data_dir_option(
      "Directory to catalogue. If not present, all configured datasets are catalogued. Can be set "
      "to a directory within a dataset to only catalogue data within that directory using the "
      "enclosing dataset for its configuration."));
  add_selection_and_report_options(catalog);
  catalog.args.push_back(walk_threads_option("catalogue"));
  catalog.args.push_back(help_flag());

  CommandDef del;
  del.name = "delete";
  del.help = "Delete file metadata from Solr";
  ArgDef path = positional(
      "path", "PATH", ValueHint::Path,
      "The path to delete from Solr: the documents of this file, or of every file below this "
      "directory. Relative paths are taken from the working directory, and \".\" and \"..\" are "
      "resolved without following symbolic links.");
  path.type = ValueType::Utf8;
  del.args.push_back(path);
  ArgDef yes;
  yes.id = "yes";
  yes.short_name = 'y';
  yes.help = "Skip confirmation before sending delete query.";
  del.args.push_back(yes);
  del.args.push_back(option(
      "prefix", "",
      "Match PATH as raw text: delete every document whose path begins with it, also in "
      "siblings whose names begin with its last component (for example every file of one "
      "variable, .../tas_). PATH is made absolute but not normalised."));
  del.args.push_back(option("dry-run", "",
                            "Show what would be deleted, then stop without asking or deleting."));
  del.args.push_back(help_flag());

  CommandDef explain;
  explain.name = "explain";
  explain.help =
      "Show the document that ingest would send for each file path, or why it would skip the "
      "file, without contacting Solr";
  ArgDef paths = positional(
      "paths", "PATH", ValueHint::Path,
      "File paths to explain, made absolute against the working directory; - reads paths from "
      "standard input, one per line");
  paths.repeatable = true;
  explain.args.push_back(paths);
  explain.args.push_back(help_flag());

  CommandDef datasets;
  datasets.name = "datasets";
  datasets.help =
      "Print the names of the configured datasets, one per line, in the order of the "
      "configuration";
  datasets.args.push_back(option(
      "json", "",
      "Print one JSON object per dataset and line instead: its name, its absolute root_dir and "
      "its drs_format"));
  datasets.args.push_back(help_flag());

  CommandDef completion;
  completion.name = "completion";
  completion.help = "Creates a completion script for the given shell and prints it to stdout";
  ArgDef shell =
      positional("shell", "SHELL", ValueHint::Choice, "shell to generate completions for");
  shell.choices = {"bash", "elvish", "fish", "powershell", "zsh"};
  completion.args.push_back(shell);
  completion.args.push_back(help_flag());

  CommandDef help;
  help.name = "help";
  help.help = "Print this message or the help of the given subcommand(s)";
  ArgDef subcommand = positional("subcommand", "SUBCOMMAND", ValueHint::Command,
                                 "The subcommand whose help message to display");
  subcommand.required = false;
  subcommand.repeatable = true;
  help.args.push_back(subcommand);

  root.subcommands = {ingest, catalog, del, explain, datasets, completion, help};
  return root;
}

// The parser keeps every value as text; these validators refuse what the
// typed fields cannot hold, so that the refusal is a usage error.
CLI::Validator utf8_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return text::is_utf8(value) ? std::string() : "invalid UTF-8 was detected";
      },
      "", "UTF8");
}

// Only plain decimal digits: the parser's own integer conversion would also
// take "0x10" or "-1" (wrapped around), which are no batch sizes. Returns
// what is wrong with `value`, or nothing.
template <class T>
std::string decimal_problem(const std::string& value, T& parsed, std::string_view type) {
  const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits) return fmt::format("invalid digit found in '{}'", value);
  const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    return fmt::format("'{}' is too large for an {}", value, type);
  }
  return std::string();
}

// A refused value's problem, then on a line of its own what the option
// takes.
std::string with_allowed(std::string problem, std::string_view allowed) {
  return problem.empty() ? problem : fmt::format("{}\n  {}", problem, allowed);
}

CLI::Validator u64_validator(const ArgDef& arg) {
  const std::string allowed =
      fmt::format("--{} is a whole number from 0 to {}", arg.long_name, UINT64_MAX);
  return CLI::Validator(
      [allowed](std::string& value) -> std::string {
        uint64_t parsed = 0;
        return with_allowed(decimal_problem(value, parsed, "unsigned 64-bit integer"), allowed);
      },
      "", "U64");
}

// A count of at least one: a value out of the range is refused by naming
// the range, any other problem is followed by it.
CLI::Validator count_validator(const ArgDef& arg) {
  const uint32_t max = arg.max_count;
  const std::string range = max != 0
                                ? fmt::format("--{} must be between 1 and {}", arg.long_name, max)
                                : fmt::format("--{} must be at least 1", arg.long_name);
  return CLI::Validator(
      [max, range](std::string& value) -> std::string {
        uint32_t parsed = 0;
        const std::string problem = decimal_problem(value, parsed, "unsigned 32-bit integer");
        if (!problem.empty()) return with_allowed(problem, range);
        if (parsed == 0 || (max != 0 && parsed > max)) return range;
        return std::string();
      },
      "", "COUNT");
}

std::string option_names(const ArgDef& arg) {
  std::string names;
  if (arg.short_name != '\0') names = std::string("-") + arg.short_name;
  if (!arg.long_name.empty()) {
    if (!names.empty()) names += ',';
    names += "--" + arg.long_name;
  }
  return names;
}

// Mirrors one command of the definition into the parser. The help flag must
// be set before subcommands are added, since they inherit it.
void configure(CLI::App& app, const CommandDef& def) {
  std::vector<std::pair<const ArgDef*, CLI::Option*>> added;
  for (const ArgDef& arg : def.args) {
    if (arg.hint == ValueHint::Command) {
      // The parser would take the names of subcommands as subcommands, so
      // everything after `help` is kept as it is and resolved by run_help.
      app.prefix_command();
      continue;
    }
    if (arg.id == "help") {
      app.set_help_flag(option_names(arg), arg.help);
      continue;
    }
    if (arg.id == "version") {
      app.set_version_flag(option_names(arg), fmt::format("{} {}", kProgramName, kVersion),
                           arg.help);
      continue;
    }
    CLI::Option* opt = nullptr;
    if (arg.positional) {
      opt = app.add_option(arg.value_name, arg.help);
      if (arg.repeatable) {
        opt->expected(arg.required ? 1 : 0, CLI::detail::expected_max_vector_size);
        opt->allow_extra_args(true);
      }
    } else if (!arg.takes_value()) {
      opt = app.add_flag(option_names(arg), arg.help);
      opt->disable_flag_override();
      if (!arg.repeatable) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    } else {
      opt = app.add_option(option_names(arg), arg.help);
      opt->type_name("<" + arg.value_name + ">");
      if (arg.repeatable) opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    added.emplace_back(&arg, opt);
    if (arg.required) opt->required();
    if (!arg.env.empty()) opt->envname(arg.env);
    if (!arg.default_value.empty()) opt->default_str(arg.default_value);
    if (arg.hint == ValueHint::Choice) opt->check(CLI::IsMember(arg.choices));
    if (arg.type == ValueType::Utf8) opt->check(utf8_validator());
    if (arg.type == ValueType::U64) opt->check(u64_validator(arg));
    if (arg.type == ValueType::Count) opt->check(count_validator(arg));
  }
  for (const auto& [arg, opt] : added) {
    for (const std::string& other : arg->conflicts) {
      for (const auto& [candidate, candidate_opt] : added) {
        if (candidate->id == other) opt->excludes(candidate_opt);
      }
    }
  }
  for (const CommandDef& sub : def.subcommands) {
    CLI::App* child = app.add_subcommand(sub.name, sub.help);
    configure(*child, sub);
  }
}

// The form of a command line: the program's options come before the
// subcommand (`tesmo-ingest -v ingest`, not `tesmo-ingest ingest -v`).
std::string usage_line(const std::vector<std::string>& args) {
  std::string line = fmt::format(
      "Usage: {} [-v...|-q] [--config-dir <CONFIG_DIR>] [--color <WHEN>] [--log-format <FORMAT>]",
      kProgramName);
  const CommandDef& root = definition();
  for (const std::string& arg : args) {
    for (const CommandDef& sub : root.subcommands) {
      if (arg == sub.name) return line + " " + sub.name + " [OPTIONS]" + "\n";
    }
  }
  return line + " <SUBCOMMAND>\n";
}

std::string usage_error(std::string_view problem, const std::vector<std::string>& args) {
  return fmt::format("error: {}\n\nFor more information, try '--help'.\n{}", problem,
                     usage_line(args));
}

std::string usage_error(const CLI::Error& e, const std::vector<std::string>& args) {
  return usage_error(e.what(), args);
}

// "unrecognized subcommand 'ingst'", and on a line of its own the
// subcommand of `parent` it most likely meant.
std::string unknown_subcommand(std::string_view name, const CommandDef& parent) {
  std::vector<std::string_view> names;
  for (const CommandDef& sub : parent.subcommands) names.emplace_back(sub.name);
  std::string problem = fmt::format("unrecognized subcommand '{}'", name);
  if (const auto meant = text::nearest(name, names)) {
    problem += fmt::format("\n  did you mean '{}'?", *meant);
  }
  return problem;
}

std::vector<std::string> all_values(const CLI::App& app, const std::string& name) {
  const CLI::Option* opt = app.get_option_no_throw(name);
  if (opt == nullptr || opt->count() == 0) return {};
  return opt->results();
}

commands::ProgressMode progress_from_name(std::string_view name) {
  if (name == "always") return commands::ProgressMode::Always;
  if (name == "never") return commands::ProgressMode::Never;
  return commands::ProgressMode::Auto;
}

std::optional<std::string> single_value(const CLI::App& app, const std::string& name) {
  const CLI::Option* opt = app.get_option_no_throw(name);
  if (opt == nullptr || opt->count() == 0 || opt->results().empty()) return std::nullopt;
  return opt->results().back();
}

// The value of an option of the type U64 or Count, which its validator has
// checked; `out` keeps its default when the option is absent.
template <class T>
void read_number(const CLI::App& command, const std::string& name, T& out) {
  if (auto text = single_value(command, name)) {
    std::from_chars(text->data(), text->data() + text->size(), out);
  }
}

// The options of every subcommand that walks the datasets, into the fields
// of the same names.
template <class Opts>
void read_walk_options(const CLI::App& command, Opts& opts) {
  opts.run.data_dir = single_value(command, "--data-dir");
  opts.datasets = all_values(command, "--dataset");
  opts.progress = progress_from_name(single_value(command, "--progress").value_or("auto"));
  opts.report_json = single_value(command, "--report-json");
  read_number(command, "--walk-threads", opts.run.walk_threads);
}

Shell shell_from_name(std::string_view name) {
  if (name == "elvish") return Shell::Elvish;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell") return Shell::PowerShell;
  if (name == "zsh") return Shell::Zsh;
  return Shell::Bash;
}

// The `help` subcommand: the help of the command reached by following the
// given names, or of the root when none are given.
ParseExit run_help(const CLI::App& root, const std::vector<std::string>& names) {
  const CLI::App* target = &root;
  const CommandDef* target_def = &definition();  // the definition of `target`
  std::string prefix;
  for (const std::string& name : names) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands({})) {
      if (sub->get_name() == name) next = sub;
    }
    const CommandDef* next_def = target_def->find_subcommand(name);
    if (next == nullptr || next_def == nullptr) {
      return ParseExit{2, "",
                       fmt::format("error: {}\n\nFor more information, try '--help'.\n",
                                   unknown_subcommand(name, *target_def))};
    }
    prefix = prefix.empty() ? target->get_name() : prefix + " " + target->get_name();
    target = next;
    target_def = next_def;
  }
  // The formatter directly: App::help() would show the help of a parsed
  // subcommand instead, which for the root is `help` itself.
  const std::string name =
      prefix.empty() ? target->get_name() : prefix + " " + target->get_name();
  return ParseExit{0, target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal),
                   ""};
}

}  // namespace

std::string ArgDef::display_name() const {
  if (positional) return value_name;
  if (!long_name.empty()) return "--" + long_name;
  return std::string("-") + short_name;
}

const ArgDef* CommandDef::find_arg(std::string_view wanted) const {
  for (const ArgDef& arg : args) {
    if (arg.id == wanted) return &arg;
  }
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const CommandDef& sub : subcommands) {
    if (sub.name == wanted) return &sub;
  }
  return nullptr;
}

const CommandDef& definition() {
  static const CommandDef def = build_definition();
  return def;
}

std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args) {
  CLI::App app{"", std::string(kProgramName)};
  app.require_subcommand(0, 1);
  configure(app, definition());

  // `catalog` writes the whole table every time: it has no record to keep.
  // The program's own options come before the subcommand, two of them with
  // a value of their own.
  auto subcommand = args.begin();
  bool config_dir_typed = false;
  while (subcommand != args.end() && subcommand->rfind("-", 0) == 0) {
    config_dir_typed = config_dir_typed || *subcommand == "--config-dir" ||
                       subcommand->starts_with("--config-dir=");
    if ((*subcommand == "--config-dir" || *subcommand == "--color" ||
         *subcommand == "--log-format") &&
        subcommand + 1 != args.end()) {
      ++subcommand;
    }
    ++subcommand;
  }
  if (subcommand != args.end() && definition().find_subcommand(*subcommand) == nullptr) {
    return ParseExit{2, "", usage_error(unknown_subcommand(*subcommand, definition()), args)};
  }
  const bool catalog_command = subcommand != args.end() && *subcommand == "catalog";
  for (auto arg = subcommand; catalog_command && arg != args.end(); ++arg) {
    for (const std::string_view option : {"--incremental", "--full", "--state-dir"}) {
      if (*arg == option || arg->rfind(std::string(option) + "=", 0) == 0) {
        return ParseExit{2, "",
                         fmt::format("error: '{}' is for ingest only: catalog keeps no record and "
                                     "writes the whole catalogue every time\n\nFor more "
                                     "information, try '--help'.\n",
                                     option) +
                             usage_line(args)};
      }
    }
  }

  // CLI11 consumes its arguments from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, app.help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, app.help("", CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    return ParseExit{2, "", usage_error(e, args)};
  }

  Cli cli;
  const std::size_t count = app.get_option("-v")->count();
  cli.verbosity = static_cast<uint8_t>(std::min<std::size_t>(count, 255));
  cli.quiet = app.get_option("-q")->count() > 0;
  cli.log_format =
      single_value(app, "--log-format") == "json" ? LogFormat::Json : LogFormat::Text;
  cli.config_dir = single_value(app, "--config-dir");
  cli.config_dir_from_env = cli.config_dir.has_value() && !config_dir_typed;
  const std::string color = single_value(app, "--color").value_or("auto");
  cli.color = color == "always" ? ColorMode::Always
              : color == "never" ? ColorMode::Never
                                 : ColorMode::Auto;

  if (const CLI::App* ingest = app.get_subcommand("ingest"); ingest->parsed()) {
    commands::IngestOpts opts;
    read_walk_options(*ingest, opts);
    tesmo::ingest::RunRequest& run = opts.run;
    read_number(*ingest, "--batch-size", run.batch_size);
    run.mirror.remove_superseded = ingest->get_option("--keep-superseded")->count() == 0;
    run.mirror.prune_force = ingest->get_option("--prune-force")->count() > 0;
    run.mirror.prune_dry_run = ingest->get_option("--prune-dry-run")->count() > 0;
    run.mirror.prune = run.mirror.prune_force || run.mirror.prune_dry_run ||
                       ingest->get_option("--prune")->count() > 0;
    read_number(*ingest, "--in-flight", run.in_flight);
    run.commit = single_value(*ingest, "--commit") == "end" ? tesmo::ingest::CommitMode::End
                                                            : tesmo::ingest::CommitMode::Each;
    opts.state_dir = single_value(*ingest, "--state-dir");
    const bool full = ingest->get_option("--full")->count() > 0;
    if (full || ingest->get_option("--incremental")->count() > 0) {
      run.incremental.emplace();
      run.incremental->full = full;
    }
    cli.command = opts;
  } else if (const CLI::App* catalog = app.get_subcommand("catalog"); catalog->parsed()) {
    commands::CatalogOpts opts;
    opts.output = single_value(*catalog, "--output").value_or("");
    // The prefix ends in the name that the two files share.
    if (opts.output.empty() || opts.output.back() == '/') {
      return ParseExit{2, "",
                       fmt::format("error: invalid value '{}' for '--output <PREFIX>': the prefix "
                                   "must end in a file name\n\nFor more information, try "
                                   "'--help'.\n",
                                   opts.output) +
                           usage_line(args)};
    }
    read_walk_options(*catalog, opts);
    cli.command = opts;
  } else if (const CLI::App* del = app.get_subcommand("delete"); del->parsed()) {
    DeleteArgs d;
    d.path = single_value(*del, "PATH").value_or("");
    d.prefix = del->get_option("--prefix")->count() > 0;
    d.dry_run = del->get_option("--dry-run")->count() > 0;
    // "" joined to the working directory, or "/" (what "$DIR/" gives with
    // DIR unset), would match every document under it; so would a path that
    // normalises to "/" ("/..", or ".." in a directory just below the root).
    const bool only_separators =
        std::all_of(d.path.begin(), d.path.end(), [](char c) { return c == '/'; });
    const auto normalised = tesmo::ingest::absolute(d.path);
    if (only_separators || (!d.prefix && normalised && *normalised == "/")) {
      return ParseExit{2, "",
                       fmt::format("error: invalid value '{}' for '<PATH>': refusing to delete "
                                   "everything under the root or the working directory\n\nFor "
                                   "more information, try '--help'.\n",
                                   d.path) +
                           usage_line(args)};
    }
    d.yes = del->get_option("-y")->count() > 0;
    cli.command = d;
  } else if (const CLI::App* explain = app.get_subcommand("explain"); explain->parsed()) {
    cli.command = ExplainArgs{all_values(*explain, "PATH")};
  } else if (const CLI::App* datasets = app.get_subcommand("datasets"); datasets->parsed()) {
    cli.command = DatasetsArgs{datasets->get_option("--json")->count() > 0};
  } else if (const CLI::App* completion = app.get_subcommand("completion");
             completion->parsed()) {
    cli.command = CompletionArgs{shell_from_name(single_value(*completion, "SHELL").value_or(""))};
  } else if (const CLI::App* help = app.get_subcommand("help"); help->parsed()) {
    return run_help(app, help->remaining());
  } else {
    // Without a subcommand there is nothing to run: show what there is, and
    // the form last.
    return ParseExit{2, "", app.help() + "\n" + usage_line(args)};
  }
  return cli;
}

}  // namespace tesmo_ingest::cli
