// The bash completion script.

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

// Plain bash only: compgen and compopt are builtins, nothing of the
// bash-completion package is used.
std::string bash(const CommandDef& root) {
  // Shell function names are built from this prefix, because identifier() turns characters such as
  // '-' into '_': "tesmo-ingest" gives "_tesmo_ingest". The closing complete line still registers
  // the raw root name, which is the word the user types.
  const std::string fn = "_" + identifier(root.name);
  const std::vector<Node> all = nodes(root);
  std::string walk;
  std::string values;
  std::string dispatch;
  for (const Node& node : all) {
    for (const ArgDef* opt : options(*node.def)) {
      if (!opt->takes_value()) continue;
      for (const std::string& w : option_words(*opt)) {
        // The pattern is the current command path and the word joined by '|', quoted so that the
        // space inside a longer path matches literally. Setting skip makes the loop pass over the
        // next word, so a value spelled like a subcommand can't change cmd.
        walk += fmt::format("            {}) skip=1 ;;\n", sh_quote(node.key + "|" + w));
        // Options without a more specific hint below offer nothing. Every action ends in return 0,
        // so the completer stops there.
        std::string action = "return 0";
        if (opt->hint == ValueHint::Directory) action = fn + "_paths -d; return 0";
        if (opt->hint == ValueHint::Path) action = fn + "_paths -f; return 0";
        if (opt->hint == ValueHint::Dataset) action = fn + "_datasets; return 0";
        if (opt->hint == ValueHint::Choice) {
          action = fmt::format("{}_words {}; return 0", fn, sh_quote(join(opt->choices)));
        }
        values += fmt::format("            {}) {} ;;\n", sh_quote(node.key + "|" + w), action);
      }
    }
    for (const CommandDef& sub : node.def->subcommands) {
      // Each match replaces cmd with the longer path, so the next word is tested only against that
      // command's arms. For a root "tesmo-ingest", the word "ingest" matches 'tesmo-ingest|ingest'
      // and sets cmd to 'tesmo-ingest ingest'.
      walk += fmt::format("            {}) cmd={} ;;\n", sh_quote(node.key + "|" + sub.name),
                          sh_quote(node.key + " " + sub.name));
    }
    std::vector<std::string> opts;
    for (const ArgDef* opt : options(*node.def)) {
      for (const std::string& w : option_words(*opt)) opts.push_back(w);
    }
    std::vector<std::string> bare;
    for (const CommandDef& sub : node.def->subcommands) bare.push_back(sub.name);
    // Subcommand names are the default for a bare word; a positional with a path hint or known
    // words replaces them below. With no subcommands this is still a call with an empty list,
    // which keeps the else branch of the dispatch arm from being empty, a syntax error in bash.
    std::string bare_action = fmt::format("{}_words {}", fn, sh_quote(join(bare)));
    if (const ArgDef* pos = positional(*node.def)) {
      if (pos->hint == ValueHint::Path) bare_action = fn + "_paths -f";
      if (pos->hint == ValueHint::Directory) bare_action = fn + "_paths -d";
      const std::vector<std::string> words = value_words(node, *pos);
      if (!words.empty()) bare_action = fmt::format("{}_words {}", fn, sh_quote(join(words)));
    }
    dispatch += fmt::format(
        "        {})\n"
        "            if [[ \"$cur\" == -* ]]; then {}_words {}; else {}; fi ;;\n",
        sh_quote(node.key), fn, sh_quote(join(opts)), bare_action);
  }

  // The SH delimiter is needed because the script itself contains the sequence that would end a
  // plain raw string, after 2>/dev/null. Doubled braces come out as single ones, while the
  // inserted arms aren't scanned for braces again.
  return fmt::format(
      R"SH(# bash completion for {name}
# Load with: source <({name} completion bash)

{fn}_words() {{
    local IFS=$' \t\n'
    COMPREPLY=( $(compgen -W "$1" -- "$cur") )
}}

# File (-f) or directory (-d) names; one per line so that names with
# spaces stay whole, quoted by readline through "-o filenames".
{fn}_paths() {{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=( $(compgen "$1" -- "$cur") )
}}

# The configured datasets, as the program lists them from the configuration
# directory of the line typed (--config-dir) or its default.
{fn}_datasets() {{
    local IFS=$'\n' i
    local -a dir=()
    for (( i = 1; i + 1 < COMP_CWORD; i++ )); do
        [[ "${{COMP_WORDS[i]}}" == --config-dir ]] && dir=(--config-dir "${{COMP_WORDS[i+1]}}")
    done
    COMPREPLY=( $(compgen -W "$({list_env}={list_value} {name} "${{dir[@]}}" completion bash 2>/dev/null)" -- "$cur") )
}}

{fn}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local prev="" cmd={root_key} skip=0 i
    (( COMP_CWORD > 0 )) && prev="${{COMP_WORDS[COMP_CWORD-1]}}"
    COMPREPLY=()

    # Follow the subcommands typed so far, stepping over option values.
    for (( i = 1; i < COMP_CWORD; i++ )); do
        if (( skip )); then
            skip=0
            continue
        fi
        case "$cmd|${{COMP_WORDS[i]}}" in
{walk}        esac
    done

    # The word is the value of the option before it.
    if (( skip )); then
        case "$cmd|$prev" in
{values}        esac
        return 0
    fi

    case "$cmd" in
{dispatch}    esac
    return 0
}}

complete -F {fn} {name}
)SH",
      fmt::arg("name", root.name), fmt::arg("fn", fn), fmt::arg("list_env", kListEnv),
      fmt::arg("list_value", kListDatasets), fmt::arg("root_key", sh_quote(root.name)),
      fmt::arg("walk", walk), fmt::arg("values", values), fmt::arg("dispatch", dispatch));
}

}  // namespace tesmo_ingest::completion
