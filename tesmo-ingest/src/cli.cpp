#include "tesmo_ingest/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <base/path.h>
#include <base/text.h>

namespace tesmo_ingest::cli {

namespace {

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
void read_walk_options(const CLI::App& command, commands::WalkOpts& opts) {
  opts.run.data_dir = single_value(command, "--data-dir");
  opts.run.datasets = all_values(command, "--dataset");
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
    read_walk_options(*ingest, opts.walk);
    tesmo::engine::RunRequest& run = opts.walk.run;
    read_number(*ingest, "--batch-size", run.batch_size);
    run.mirror.remove_superseded = ingest->get_option("--keep-superseded")->count() == 0;
    run.mirror.prune_force = ingest->get_option("--prune-force")->count() > 0;
    run.mirror.prune_dry_run = ingest->get_option("--prune-dry-run")->count() > 0;
    run.mirror.prune = run.mirror.prune_force || run.mirror.prune_dry_run ||
                       ingest->get_option("--prune")->count() > 0;
    read_number(*ingest, "--in-flight", run.in_flight);
    run.commit = single_value(*ingest, "--commit") == "end" ? tesmo::index::CommitMode::End
                                                            : tesmo::index::CommitMode::Each;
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
    read_walk_options(*catalog, opts.walk);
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
    const auto normalised = tesmo::path::absolute(d.path);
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
