// The fish completion script: one `complete` line per option and subcommand.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "completion/model.h"
#include "tesmo_ingest/completion.h"

namespace tesmo_ingest::completion {

using cli::ArgDef;
using cli::CommandDef;
using cli::ValueHint;

namespace {

// Inside fish single quotes a backslash escapes a quote or another backslash, so both are escaped
// here: it's becomes 'it\'s'. sh_quote() leaves backslashes as they are, and fish would read a
// doubled one as a single backslash.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string fish(const CommandDef& root) {
  const std::string helper = "__fish_" + identifier(root.name) + "_command";
  const std::string datasets = "__fish_" + identifier(root.name) + "_datasets";
  const std::vector<Node> all = nodes(root);
  std::string cases;
  std::string lines;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    for (const ArgDef* opt : options(def)) {
      if (!opt->takes_value()) continue;
      for (const std::string& w : option_words(*opt)) {
        // The helper's walk must know which options consume a word; otherwise a value equal to a
        // subcommand name would move cmd to the wrong path and the conditions below would select
        // the wrong lines.
        cases += fmt::format("            case {}\n                set skip 1\n",
                             fish_quote(node.key + "|" + w));
      }
    }
    for (const CommandDef& sub : def.subcommands) {
      cases += fmt::format("            case {}\n                set cmd {}\n",
                           fish_quote(node.key + "|" + sub.name),
                           fish_quote(node.key + " " + sub.name));
    }

    // Two layers of quoting are needed: fish stores the -n argument as text and evaluates it at
    // completion time. sh_quote() keeps a key with spaces one operand of test, and fish_quote()
    // then wraps the whole condition. Every line of this node carries it, so its candidates appear
    // only while the helper prints exactly this key.
    const std::string cond = fish_quote(fmt::format("test \"$({})\" = {}", helper,
                                                    sh_quote(node.key)));
    for (const ArgDef* opt : options(def)) {
      std::string line = fmt::format("complete -c {} -n {}", root.name, cond);
      // The -s and -l flags take the names without dashes, so the fields are used directly instead
      // of option_words(). One line covers both spellings.
      if (opt->short_name != '\0') line += fmt::format(" -s {}", opt->short_name);
      if (!opt->long_name.empty()) line += " -l " + opt->long_name;
      if (opt->takes_value()) {
        switch (opt->hint) {
          case ValueHint::Directory:
            line += " -x -a '(__fish_complete_directories)'";
            break;
          case ValueHint::Path:
            // The script turns file names off for the whole command with -f, so -F is needed to
            // bring them back for this value. The -x used by the other hints means a value is
            // required and files are not offered.
            line += " -r -F";
            break;
          case ValueHint::Choice:
          case ValueHint::Command:
            line += " -x -a " + fish_quote(join(value_words(node, *opt)));
            break;
          case ValueHint::Dataset:
            // The parentheses are single-quoted so that fish runs the function when completing,
            // not when the script is loaded. The list therefore follows the configuration
            // directory on the line being typed.
            line += " -x -a '(" + datasets + ")'";
            break;
          case ValueHint::None:
            line += " -x";
            break;
        }
      }
      line += " -d " + fish_quote(opt->help);
      lines += line + "\n";
    }
    for (const CommandDef& sub : def.subcommands) {
      lines += fmt::format("complete -c {} -n {} -f -a {} -d {}\n", root.name, cond,
                           fish_quote(sub.name), fish_quote(sub.help));
    }
    // These lines add to the subcommand lines above instead of replacing them. Known words win
    // over the path hints, and a positional with neither gets no line.
    if (const ArgDef* pos = positional(def)) {
      const std::vector<std::string> words = value_words(node, *pos);
      if (!words.empty()) {
        lines += fmt::format("complete -c {} -n {} -f -a {}\n", root.name, cond,
                             fish_quote(join(words)));
      } else if (pos->hint == ValueHint::Directory) {
        lines += fmt::format("complete -c {} -n {} -f -a '(__fish_complete_directories)'\n",
                             root.name, cond);
      } else if (pos->hint == ValueHint::Path) {
        lines += fmt::format("complete -c {} -n {} -F\n", root.name, cond);
      }
    }
  }
  // commandline -opc yields only the tokens before the cursor, so the unfinished word never
  // changes the path. An unset $dir expands to no arguments at all, which leaves the program to
  // its default directory.
  return fmt::format(
      R"(# fish completion for {name}
# Load with: {name} completion fish | source

# Prints the subcommand path typed so far ("{name} ingest"), stepping over
# the values of options.
function {helper}
    set -l tokens (commandline -opc)
    set -l cmd {root_key}
    set -l skip 0
    for token in $tokens[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch "$cmd|$token"
{cases}        end
    end
    echo $cmd
end

# Prints the configured datasets, as the program lists them from the
# configuration directory of the line typed (--config-dir) or its default.
function {datasets}
    set -l tokens (commandline -opc)
    set -l dir
    for i in (seq 2 (math (count $tokens) - 1))
        if test "$tokens[$i]" = --config-dir
            set dir --config-dir $tokens[(math $i + 1)]
        end
    end
    env {list_env}={list_value} {name} $dir completion fish 2>/dev/null
end

complete -c {name} -f
{lines})",
      fmt::arg("name", root.name), fmt::arg("helper", helper), fmt::arg("datasets", datasets),
      fmt::arg("list_env", kListEnv), fmt::arg("list_value", kListDatasets),
      fmt::arg("root_key", fish_quote(root.name)), fmt::arg("cases", cases),
      fmt::arg("lines", lines));
}

}  // namespace tesmo_ingest::completion
