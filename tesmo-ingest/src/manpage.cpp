#include "tesmo_ingest/manpage.h"

#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "tesmo_ingest/config.h"

namespace tesmo_ingest::manpage {

namespace {

using cli::ArgDef;
using cli::CommandDef;

// "..." after a repeatable argument; the zero-width "\&" keeps roff from
// taking its dots for the end of a sentence.
constexpr std::string_view kRepeat = "...\\&";

// Text in bold or italics, then back to roman.
std::string bold(std::string_view text) { return "\\fB" + escape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + escape(text) + "\\fR"; }

bool is_help_or_version(const ArgDef& arg) { return arg.id == "help" || arg.id == "version"; }

// "-v", "-y", "--config-dir CONFIG_DIR", "-h, --help": the names as typed.
std::string option_term(const ArgDef& arg) {
  std::string names;
  if (arg.short_name != '\0') names = bold(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) {
    if (!names.empty()) names += ", ";
    names += bold("--" + arg.long_name);
  }
  if (arg.takes_value()) names += " " + italic(arg.value_name);
  if (arg.repeatable) names += kRepeat;
  return names;
}

// One argument as the synopsis shows it: "[--batch-size BATCH_SIZE]",
// "PATH", "[SUBCOMMAND]...".
std::string synopsis_word(const ArgDef& arg) {
  std::string word;
  if (arg.positional) {
    word = italic(arg.value_name);
  } else {
    word = arg.long_name.empty() ? bold(std::string("-") + arg.short_name)
                                 : bold("--" + arg.long_name);
    // An unpaddable space keeps the option and its value on one line.
    if (arg.takes_value()) word += "\\ " + italic(arg.value_name);
  }
  if (!arg.required) word = "[" + word + "]";
  if (arg.repeatable) word += kRepeat;
  return word;
}

// What follows the help text: the default, the choices, the variable.
std::string notes(const ArgDef& arg) {
  std::vector<std::string> parts;
  if (!arg.default_value.empty()) parts.push_back("default: " + escape(arg.default_value));
  if (arg.hint == cli::ValueHint::Choice && !arg.choices.empty()) {
    std::string list;
    for (const std::string& choice : arg.choices) {
      if (!list.empty()) list += ", ";
      list += bold(choice);
    }
    parts.push_back("one of " + list);
  }
  if (!arg.env.empty()) parts.push_back("environment variable " + bold(arg.env));
  if (parts.empty()) return "";
  std::string out = " (";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "; ") + parts[i];
  return out + ")";
}

// A help text as a sentence of its own.
std::string sentence(std::string_view help) {
  std::string out = escape(help);
  if (!out.empty() && out.back() != '.') out += '.';
  return out;
}

void arguments(std::string& out, const CommandDef& def) {
  for (const ArgDef& arg : def.args) {
    out += ".TP\n";
    out += arg.positional ? italic(arg.value_name) + (arg.repeatable ? std::string(kRepeat) : "") : option_term(arg);
    out += "\n" + sentence(arg.help) + notes(arg) + "\n";
  }
}

// "tesmo-ingest ingest [--data-dir DATA_DIR] ..." for `def` and every
// command below it, the help and version flags left out.
void synopsis(std::string& out, const CommandDef& def, const std::string& path) {
  const bool root = path.empty();
  const std::string name = root ? def.name : path + " " + def.name;
  // The root's line shows the global options and that a subcommand follows.
  // Each command is a paragraph of its own whose continuation lines are
  // indented past its name (groff's SY and YS macros).
  if (root || def.subcommands.empty()) {
    out += ".SY \"" + escape(name) + "\"\n";
    for (const ArgDef& arg : def.args) {
      if (!is_help_or_version(arg)) out += synopsis_word(arg) + "\n";
    }
    if (!def.subcommands.empty()) out += italic("SUBCOMMAND") + "\n";
    out += ".YS\n";
  }
  for (const CommandDef& sub : def.subcommands) synopsis(out, sub, name);
}

void commands(std::string& out, const CommandDef& def, const std::string& path) {
  for (const CommandDef& sub : def.subcommands) {
    const std::string name = path + " " + sub.name;
    out += ".SS " + escape(name) + "\n";
    out += sentence(sub.help) + "\n";
    if (!sub.args.empty()) arguments(out, sub);
    commands(out, sub, name);
  }
}

const ArgDef* config_dir_arg(const CommandDef& def) { return def.find_arg("config-dir"); }

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string page(const CommandDef& def) {
  std::string out;
  const std::string name = escape(def.name);
  std::string title;
  for (const char c : def.name) title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  fmt::format_to(std::back_inserter(out),
                 ".\\\" Generated from the command definition of {0}; do not edit.\n"
                 ".TH {1} 1 \"\" \"{0} {2}\" \"User Commands\"\n"
                 // Option names and paths must not be broken by hyphenation.
                 ".nh\n"
                 ".SH NAME\n{0} \\- index climate model output in Solr\n",
                 name, escape(title), escape(cli::kVersion));

  out += ".SH SYNOPSIS\n";
  synopsis(out, def, "");
  // YS turns hyphenation back on.
  out += ".nh\n";

  out += ".SH DESCRIPTION\n";
  out += bold(def.name) +
         " walks directory trees of climate model output laid out in a Data Reference Syntax "
         "(CMIP5 in CMOR and ESGF form, CMIP6, CMIP6Plus, CMIP7, CORDEX, CORDEX-CMIP6, and "
         "layouts described in its "
         "configuration), turns the path of every file into one metadata record and sends one "
         "search document per file to a core of an Apache Solr service and, for the newest "
         "version of each dataset, to the core \\(lqlatest\\(rq.\n"
         "It also deletes indexed documents by path.\n"
         ".PP\n"
         "Log lines go to standard output together with the reports; errors go to standard "
         "error. With " + bold("--log-format json") +
         " every log record is one JSON object on one line (time, level, target, message and "
         "the record's fields), for log shippers; " + bold("-q") + " keeps the errors alone.\n";

  out += ".SH OPTIONS\n";
  arguments(out, def);

  out += ".SH COMMANDS\n";
  commands(out, def, def.name);

  out += ".SH FILES\n";
  out += "Both files lie in the configuration directory: the value of " +
         bold("--config-dir") + ", else of the environment variable " +
         bold(config_dir_arg(def) != nullptr ? config_dir_arg(def)->env : "") +
         ", else " + italic("$XDG_CONFIG_HOME/tesmo") +
         " when XDG_CONFIG_HOME is an absolute path, else " + italic("~/.config/tesmo") + ".\n";
  out += ".TP\n" + italic("orbalis.conf") +
         "\nAn INI file; " + name +
         " reads its section " + bold("[orbalis]") +
         ". Section names and keys are case\\-insensitive, \\(lq=\\(rq and \\(lq:\\(rq both "
         "separate a key from its value, and \\(lq;\\(rq or \\(lq#\\(rq start a comment anywhere "
         "on a line. Relative paths are taken from the configuration directory. The keys:\n";
  out += ".RS\n";
  for (const config::SiteKey& key : config::site_keys()) {
    out += ".TP\n" + bold(key.name) + " = " + italic(key.value_name) +
           (key.required ? " (required)" : "") + "\n" + sentence(key.help) + "\n";
  }
  out += ".RE\n";
  out += ".TP\n" + italic("drs_config.toml") +
         "\nA TOML file with one table per dataset: " + bold("root_dir") +
         " (relative roots are taken from the working directory) and " + bold("drs_format") +
         " (" + bold("cmor") + ", " + bold("cmip5") + ", " + bold("cmip6") + ", " +
         bold("cordex") + " or " + bold("custom") + "). A custom dataset also names its " +
         "directory levels in " + bold("parts_dir") + " and the parts of its file names in " +
         bold("parts_file_name") + ", and may give values for the parts its layout lacks in " +
         bold("defaults") + ".\n";
  out += ".TP\n" + italic("/usr/share/doc/" + def.name + "/examples/") +
         "\nA sample of each file, to copy into the configuration directory; its datasets have "
         "placeholder roots below " + italic("/data") + " to set to the site's own.\n";
  out += ".TP\n" + italic("$XDG_STATE_HOME/" + def.name + "/*.record") +
         "\nThe records of " + bold("ingest --incremental") + ", one per dataset and Solr site (" +
         italic("~/.local/state/" + def.name) + " without XDG_STATE_HOME, or the directory " +
         "given by " + bold("--state-dir") + "), each with a " + italic(".lock") +
         " file beside it. A record may be deleted at any time: the next run then walks its " +
         "dataset in full. Records of datasets no longer configured are listed at " +
         bold("-v") + ".\n";

  out += ".SH ENVIRONMENT\n";
  if (const ArgDef* dir = config_dir_arg(def); dir != nullptr && !dir->env.empty()) {
    out += ".TP\n" + bold(dir->env) + "\nThe configuration directory when " +
           bold("--config-dir") + " is not given; an empty value counts as unset.\n";
  }
  out += ".TP\n" + bold("XDG_CONFIG_HOME") + ", " + bold("HOME") +
         "\nThe base of the default configuration directory.\n";
  out += ".TP\n" + bold("XDG_STATE_HOME") +
         "\nThe base of the default directory of the records of " + bold("--incremental") + ".\n";
  out += ".TP\n" + bold("NO_COLOR") + "\nWhen set to a non\\-empty value, log lines carry no colour codes.\n";

  out += ".SH EXIT STATUS\n";
  out += ".TP\n.B 0\nSuccess: for " + bold("ingest") + " and " + bold("catalog") +
         ", every selected dataset was walked and sent or written.\n";
  out += ".TP\n.B 1\nThe run failed: a configuration error, an unusable " + bold("--data-dir") +
         ", any failure of " + bold("delete") +
         " (a declined question or no matching document included), an " + bold("ingest") +
         " or " + bold("catalog") +
         " run in which one or more datasets failed, a catalogue that cannot be written, or a "
         "write error on standard output or standard error (a full disk), which " +
         bold("ingest") + " and " + bold("catalog") + " report once their work is done; for " +
         bold("explain") + ", a path that gave no document. The reason is printed on standard "
         "error. A reader of standard output that has gone ends the program by SIGPIPE, as "
         "it ends other programs.\n";
  out += ".TP\n.B 2\nThe command line is wrong.\n";
  out += ".TP\n.BR 130 \", \" 143\n" + bold("ingest") + " or " + bold("catalog") +
         " was interrupted by SIGINT or SIGTERM (this wins over 1).\n";
  out += ".TP\n.B 101\nAn internal failure.\n";

  out += ".SH EXAMPLES\n";
  const auto example = [&out](std::string_view text, std::string_view command) {
    out += ".PP\n" + std::string(text) + "\n.PP\n.RS\n.EX\n" + escape(command) + "\n.EE\n.RE\n";
  };
  example("Index every configured dataset, with info lines:", def.name + " -v ingest");
  example("Index one directory inside a dataset, in batches of 500 documents:",
          def.name + " ingest --data-dir /data/cmip6/CMIP/MPI-M --batch-size 500");
  example("Nightly, from cron: send only what changed since the last run, and remove what is gone:",
          def.name + " ingest --incremental --prune");
  example("Delete everything indexed below a directory without asking:",
          def.name + " delete -y /data/cmip6/CMIP/MPI-M");
  example("Use another configuration directory:", def.name + " --config-dir /etc/tesmo ingest");
  example("List the configured datasets, one name per line, as a job array takes them:",
          def.name + " datasets");
  out += ".SH SEE ALSO\n";
  out += bold(def.name + " --help") + ", " + bold(def.name + " help") + " " +
         italic("SUBCOMMAND") + "\n";
  return out;
}

}  // namespace tesmo_ingest::manpage
