// The zsh completion script: one function per command over _arguments.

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

// Text inside the brackets of an _arguments option spec.
std::string zsh_bracket(std::string_view text) {
  // An unescaped "]" would end the description early: "a [b]: c" becomes "a \[b\]\: c".
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// A field between colons of an _arguments or _describe spec.
std::string zsh_field(std::string_view text) {
  // A bare colon would start the next field, so "a:b" becomes "a\:b"; brackets stay as they are.
  std::string out;
  for (const char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zsh_function_name(const std::string& key) {
  // The key "tool run" gives "_tool__run". Function definitions and the calls between them both go
  // through this mapping, which keeps them in step.
  std::string out = "_";
  for (const char c : key) out += c == ' ' ? std::string("__") : std::string(1, c);
  return out;
}

// The function that offers the configured datasets of program `name`.
std::string datasets_function(const std::string& name) {
  // The single underscore keeps the name apart from that of a subcommand called datasets, which
  // ends in "__datasets".
  return zsh_function_name(name) + "_datasets";
}

std::string zsh_action(const Node& node, const ArgDef& arg) {
  switch (arg.hint) {
    case ValueHint::Directory:
      return "_files -/";
    case ValueHint::Path:
      return "_files";
    case ValueHint::Choice:
    case ValueHint::Command:
      return "(" + join(value_words(node, arg)) + ")";
    case ValueHint::Dataset:
      // The first word of the key is the program. A root key has no space, so find gives npos and
      // substr keeps it whole; commands at every depth thus call the one function that zsh()
      // defines.
      return datasets_function(node.key.substr(0, node.key.find(' ')));
    case ValueHint::None:
      break;
  }
  // A lone space makes _arguments show the value's name without offering matches.
  return " ";
}

}  // namespace

std::string zsh(const CommandDef& root) {
  std::string functions;
  const std::vector<Node> all = nodes(root);
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    std::vector<std::string> specs;
    for (const ArgDef* opt : options(def)) {
      // Help and version end the run, so nothing else follows them.
      const bool exclusive = opt->id == "help" || opt->id == "version";
      for (const std::string& w : option_words(*opt)) {
        std::string spec = exclusive ? "(- *)" : "";
        // Without the star, _arguments stops offering an option once it is on the line.
        if (opt->repeatable) spec += "*";
        spec += w;
        // With "=", the value may follow an equals sign or be the next word. A two-character
        // option such as "-c" gets none and takes the next word.
        if (opt->takes_value() && w.size() > 2) spec += "=";
        spec += "[" + zsh_bracket(opt->help) + "]";
        if (opt->takes_value()) {
          spec += ":" + zsh_field(opt->value_name) + ":" + zsh_action(node, *opt);
        }
        // Quoting comes last and covers the whole spec: the backslashes added before are for
        // _arguments, the quotes for the shell.
        specs.push_back(sh_quote(spec));
      }
    }
    if (const ArgDef* pos = positional(def)) {
      // Repeatable wins over required: "*:" takes all remaining arguments, ":" one that must be
      // there, "::" one that may be left out.
      std::string spec = pos->repeatable ? "*:" : (pos->required ? ":" : "::");
      spec += zsh_field(pos->value_name + " -- " + pos->help) + ":" + zsh_action(node, *pos);
      specs.push_back(sh_quote(spec));
    }
    if (!def.subcommands.empty()) {
      specs.push_back(sh_quote(":subcommand:->subcommand"));
      // The two colons after the star narrow words and CURRENT to the normal arguments, so the
      // subcommand's function can parse them as a command line of its own.
      specs.push_back(sh_quote("*::argument:->argument"));
    }

    // -C lets _arguments change curcontext for the "->" states, which is why each generated
    // function declares it local.
    std::string body = "    _arguments -s -S -C \\\n";
    for (std::size_t i = 0; i < specs.size(); ++i) {
      body += "        " + specs[i] + (i + 1 < specs.size() ? " \\\n" : " && ret=0\n");
    }
    if (!def.subcommands.empty()) {
      std::string describe;
      std::string cases;
      for (const CommandDef& sub : def.subcommands) {
        // Each half is escaped on its own, so the colon between them is the only one _describe
        // splits on.
        describe += "                " + sh_quote(zsh_field(sub.name) + ":" + zsh_field(sub.help)) +
                    "\n";
        cases += fmt::format("                {}) {} && ret=0 ;;\n", sub.name,
                             zsh_function_name(node.key + " " + sub.name));
      }
      // The argument branch replaces the last two fields of curcontext with the command path and
      // the subcommand, so that completion styles can tell the subcommands apart.
      body += fmt::format(
          "    case $state in\n"
          "        subcommand)\n"
          "            local -a subcommands\n"
          "            subcommands=(\n{}            )\n"
          "            _describe -t subcommands {} subcommands && ret=0\n"
          "            ;;\n"
          "        argument)\n"
          "            curcontext=\"${{curcontext%:*:*}}:{}-$line[1]:\"\n"
          "            case $line[1] in\n{}            esac\n"
          "            ;;\n"
          "    esac\n",
          describe, sh_quote(node.key + " subcommand"), identifier(node.key), cases);
    }
    // ret starts at 1 and becomes 0 once some step has added matches, so zsh learns when nothing
    // was found. state and line are local because _arguments fills them in the caller's scope, and
    // nested commands each need their own.
    functions += fmt::format(
        "{}() {{\n"
        "    local curcontext=\"$curcontext\" state state_descr line ret=1\n"
        "    typeset -A opt_args\n"
        "{}"
        "    return ret\n"
        "}}\n\n",
        zsh_function_name(node.key), body);
  }
  const std::string main_fn = zsh_function_name(root.name);
  // In the datasets function, the loop stops one short of the last word so that typed[i+1] exists;
  // the last --config-dir typed wins. The variable is set for that one run of the program only. At
  // the end, funcstack tells the two ways of loading apart: autoloaded from $fpath, the file runs
  // as the completion function and must call the real one; sourced, it registers it with compdef.
  return fmt::format(
      "#compdef {name}\n"
      "# zsh completion for {name}\n"
      "# Load with: source <({name} completion zsh), or save as {fn} in $fpath\n\n"
      "# The configured datasets, as the program lists them from the configuration\n"
      "# directory of the line typed (--config-dir) or its default.\n"
      "{datasets}() {{\n"
      "    local -a names typed dir\n"
      "    local i\n"
      "    typed=(${{(z)BUFFER}})\n"
      "    for (( i = 2; i < ${{#typed}}; i++ )); do\n"
      "        [[ $typed[i] == --config-dir ]] && dir=(--config-dir ${{(Q)typed[i+1]}})\n"
      "    done\n"
      "    names=(${{(f)\"$({list_env}={list_value} {name} $dir completion zsh 2>/dev/null)\"}})\n"
      "    compadd -a names\n"
      "}}\n\n"
      "{functions}"
      "if [[ \"${{funcstack[1]}}\" == {fn} ]]; then\n"
      "    {fn} \"$@\"\n"
      "else\n"
      "    compdef {fn} {name}\n"
      "fi\n",
      fmt::arg("name", root.name), fmt::arg("fn", main_fn),
      fmt::arg("datasets", datasets_function(root.name)), fmt::arg("list_env", kListEnv),
      fmt::arg("list_value", kListDatasets), fmt::arg("functions", functions));
}

}  // namespace tesmo_ingest::completion
