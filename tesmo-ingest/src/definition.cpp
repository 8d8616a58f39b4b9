/*
 * Describes the whole command line as data: one root CommandDef with the global options, and below
 * it one CommandDef per subcommand with its arguments. Small builders fill in the ArgDef patterns
 * that recur, build_definition assembles them into the tree, and definition() hands out the single
 * shared copy. Arguments refer to each other by id, in their conflicts lists, so an id has to stay
 * the same wherever it is named. Lookups by id or name go through find_arg and find_subcommand,
 * which return pointers into the tree.
 */
#include "tesmo_ingest/cli.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tesmo_ingest::cli {

namespace {

// The environment variable read when --config-dir is absent.
constexpr const char* kConfigDirEnv = "ORBALIS_CONFIG_DIR";

// The option --NAME, whose id is NAME too; it takes a value shown as
// <VALUE_NAME>, or is a flag when `value_name` is empty.
ArgDef option(std::string name, std::string value_name, std::string help) {
  ArgDef arg;
  // The id is copied before the next line moves name away; swapping the two lines would leave the
  // id with a moved-from string.
  arg.id = name;
  arg.long_name = std::move(name);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  return arg;
}

// The option --NAME that takes one of `choices`, `default_value` when absent.
ArgDef choice_option(std::string name, std::string value_name, std::string help,
                     std::vector<std::string> choices, std::string default_value) {
  ArgDef arg = option(std::move(name), std::move(value_name), std::move(help));
  // The hint and the list go together: the hint marks the value as a choice, and choices holds
  // what it may be. The default should be one of them, as "auto" is for --progress.
  arg.hint = ValueHint::Choice;
  arg.choices = std::move(choices);
  arg.default_value = std::move(default_value);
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

// Built anew for each command that wants it, since every CommandDef owns its own args; the root
// and all subcommands but help add it.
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
  // The conflict is declared on this side only, by id and without the leading dashes; the
  // --data-dir definition says nothing of it.
  dataset.conflicts = {"data-dir"};
  command.args.push_back(dataset);

  command.args.push_back(choice_option(
      "progress", "WHEN",
      "Show a status line with the progress of the run on standard error: auto (only when "
      "standard error is a terminal), always or never",
      {"auto", "always", "never"}, "auto"));

  ArgDef report_json = option(
      "report-json", "FILE",
      "Write the report of the run as one JSON object to this file when the run ends, also "
      "when datasets failed or the run was interrupted");
  // A Path hint rather than Directory, because the value names a file to be written.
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
  // Defaults are held as text, like a value typed by the user, so the number is formatted. Taking
  // it from RunRequest keeps the command line and the engine on the same default.
  arg.default_value = fmt::format("{}", tesmo::engine::RunRequest::kDefaultWalkThreads);
  arg.type = ValueType::Count;
  // More threads than this only add load to the file system and the machine.
  arg.max_count = commands::kMaxWalkThreads;
  return arg;
}

// Builds the tree from the root down: global options first, then each subcommand in a local of its
// own, and last the list that joins them. Each argument is finished before it is pushed, because
// push_back stores a copy and later changes to the local would not reach the tree.
CommandDef build_definition() {
  CommandDef root;
  root.name = std::string(kProgramName);

  ArgDef verbosity;
  verbosity.id = "verbosity";
  verbosity.short_name = 'v';
  // With no value_name this is a flag, and being repeatable lets it be given several times: -vvv
  // is three occurrences, the 3 of the help text.
  verbosity.repeatable = true;
  verbosity.help = "Log level to use, defaults to warning (0) up to trace (3+).";
  root.args.push_back(verbosity);
  ArgDef quiet = option("quiet", "", "Log errors only; cannot be combined with -v.");
  // option() sets the long name along with the id. Clearing it leaves -q as the only spelling,
  // while "quiet" stays the id for lookups.
  quiet.long_name.clear();
  quiet.short_name = 'q';
  quiet.conflicts = {"verbosity"};
  root.args.push_back(quiet);
  ArgDef config_dir = option(
      "config-dir", "CONFIG_DIR",
      "Directory with tesmo config files. If not set, defaults to an OS specific default e.g. on "
      "Linux ~/.config/tesmo");
  config_dir.hint = ValueHint::Directory;
  // No default_value is set, because the default depends on the user's environment;
  // resolve_config_dir works it out when no directory is given.
  config_dir.env = kConfigDirEnv;
  root.args.push_back(config_dir);
  root.args.push_back(choice_option(
      "color", "WHEN",
      "Style log lines with colours: auto (only when they go to a terminal and NO_COLOR is not "
      "set), always or never",
      {"auto", "always", "never"}, "auto"));
  root.args.push_back(choice_option(
      "log-format", "FORMAT",
      "How log records are written: text (one line each) or json (one JSON object per line, "
      "whatever the message holds, for log shippers and jq)",
      {"text", "json"}, "text"));
  root.args.push_back(help_flag());
  ArgDef version = option("version", "", "Print version information");
  // Capital V, since the small letter is taken by verbosity.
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
  // Formatted from the constant, so that the default shown and the one used by the command code
  // cannot drift apart. Unlike the thread and request counts, this option sets no max_count.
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
  // No conflict is declared among the three prune options, so they may be given together;
  // --prune-dry-run with --prune-force is a combination its own help text describes.
  ingest.args.push_back(option("prune-force", "",
                               "Prune as --prune does, even when more than half of the documents "
                               "would go, or when a large subtree is gone below a directory that "
                               "is left empty (an unmounted file system looks like that)."));
  ingest.args.push_back(option("prune-dry-run", "",
                               "Decide as --prune (or with --prune-force, as it) would and log how "
                               "many documents of each core would go, with up to ten of their "
                               "paths, removing nothing; the report counts them as would be "
                               "pruned."));
  ingest.args.push_back(walk_threads_option("ingest"));
  ArgDef in_flight = option("in-flight", "IN_FLIGHT",
                            "Number of update requests of one dataset sent to solr at once");
  // One request at a time unless the user asks for more; max_count below sets the upper end.
  in_flight.default_value = "1";
  in_flight.type = ValueType::Count;
  // Each request in flight holds a batch in memory and a connection to Solr.
  in_flight.max_count = commands::kMaxInFlight;
  ingest.args.push_back(in_flight);
  ingest.args.push_back(choice_option(
      "commit", "COMMIT",
      "When solr makes the documents visible: with every update (each) or once per core at the "
      "end of each dataset (end)",
      {"each", "end"}, "each"));
  ingest.args.push_back(option(
      "incremental", "",
      "Keep a record of each dataset's run and, on the next run, walk only the directories that "
      "changed since: an unchanged directory is not read, and its files are neither converted "
      "nor sent. A file rewritten in place, without a change to its directory, is not noticed."));
  // May stand beside --incremental, as neither option lists the other as a conflict.
  ingest.args.push_back(option(
      "full", "",
      "Walk and send everything, as without --incremental, and write the records of "
      "--incremental anew"));
  ArgDef state_dir = option(
      "state-dir", "STATE_DIR",
      "Directory of the records of --incremental, one file per dataset and Solr site. If not "
      "set, $XDG_STATE_HOME/tesmo-ingest, or ~/.local/state/tesmo-ingest");
  // As with --config-dir, the default depends on the environment, so it is described in the help
  // text and not stored as default_value.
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
  // An option, not a positional, yet required: option() leaves the field alone, so it is set here
  // by hand.
  output.required = true;
  output.hint = ValueHint::Path;
  catalog.args.push_back(output);
  catalog.args.push_back(data_dir_option(
      "Directory to catalogue. If not present, all configured datasets are catalogued. Can be set "
      "to a directory within a dataset to only catalogue data within that directory using the "
      "enclosing dataset for its configuration."));
  add_selection_and_report_options(catalog);
  // Same id, default and limit as for ingest; only the noun in the help text changes.
  catalog.args.push_back(walk_threads_option("catalogue"));
  catalog.args.push_back(help_flag());

  // Named del because delete is a C++ keyword; the name users type is the string below.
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
  // Filled by hand instead of through option(), which would add a long name; only -y exists.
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
  // Together with the required flag from positional(), this means one path or more.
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
  // Set after the call because positional() takes no list. There is no default, as the argument is
  // required.
  shell.choices = {"bash", "elvish", "fish", "powershell", "zsh"};
  completion.args.push_back(shell);
  completion.args.push_back(help_flag());

  CommandDef help;
  help.name = "help";
  help.help = "Print this message or the help of the given subcommand(s)";
  ArgDef subcommand = positional("subcommand", "SUBCOMMAND", ValueHint::Command,
                                 "The subcommand whose help message to display");
  // positional() makes its argument required, but help without a name is valid and stands for the
  // program itself. Repeating allows a chain of names.
  subcommand.required = false;
  subcommand.repeatable = true;
  help.args.push_back(subcommand);

  // The braces copy every CommandDef, so all of them must be complete by now. A new subcommand
  // exists for find_subcommand only once it is listed here.
  root.subcommands = {ingest, catalog, del, explain, datasets, completion, help};
  return root;
}

}  // namespace

// The name a user would recognise: "PATH" for a positional, "--data-dir" for an option with a long
// name, "-q" for one with only a short name. An argument that is not positional therefore needs at
// least one of the two names.
std::string ArgDef::display_name() const {
  if (positional) return value_name;
  if (!long_name.empty()) return "--" + long_name;
  return std::string("-") + short_name;
}

// Compares ids, not spellings: "quiet" finds -q although it has no long form, and "--quiet" finds
// nothing. The pointer refers to an element of args, so it lasts only as long as that vector is
// left unchanged; null means no match.
const ArgDef* CommandDef::find_arg(std::string_view wanted) const {
  for (const ArgDef& arg : args) {
    if (arg.id == wanted) return &arg;
  }
  return nullptr;
}

// Looks at direct children only and wants the exact name, with no prefixes or abbreviations. For a
// nested command, call it again on the result.
const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const CommandDef& sub : subcommands) {
    if (sub.name == wanted) return &sub;
  }
  return nullptr;
}

// Built on the first call and kept until the program ends, so pointers into it from the find
// methods stay valid. Initialisation of a function-local static is thread-safe in C++.
const CommandDef& definition() {
  static const CommandDef def = build_definition();
  return def;
}

}  // namespace tesmo_ingest::cli
