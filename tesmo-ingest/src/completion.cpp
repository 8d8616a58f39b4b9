/*
 * Turns a command tree into the text of a completion script for bash, zsh, fish, elvish or
 * PowerShell. The tree is first flattened into a list of nodes, and each generator loops over that
 * list to build fragments, which it then sets into a fixed script template. Four of the scripts
 * work alike: from the root key they read the words before the cursor, skip the values of options,
 * extend the key at each subcommand and offer what belongs to the key they reach. The zsh script
 * instead has one function per node and leaves the parsing to _arguments. Quoting follows the
 * target shell, so a fragment made for one shell cannot simply be reused for another.
 */
#include "tesmo_ingest/completion.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

namespace tesmo_ingest::completion {

namespace {

using cli::ArgDef;
using cli::CommandDef;
using cli::ValueHint;

// One command of the tree, flattened: `key` is the path of names from the
// root ("tesmo-ingest ingest"), the form every script dispatches on.
struct Node {
  std::string key;
  // Points into the tree given to nodes(), as `parent` does, so that tree must stay alive and
  // unchanged while the nodes are in use.
  const CommandDef* def = nullptr;
  const CommandDef* parent = nullptr;  // nullptr for the root
};

// Appends `def` and then, depth first, everything below it, so a command comes before its
// subcommands. Only the root is passed an empty prefix: "tesmo-ingest" stays as it is, and
// "ingest" below it becomes "tesmo-ingest ingest".
void collect(const CommandDef& def, const CommandDef* parent, const std::string& prefix,
             std::vector<Node>& out) {
  const std::string key = prefix.empty() ? def.name : prefix + " " + def.name;
  out.push_back(Node{key, &def, parent});
  for (const CommandDef& sub : def.subcommands) collect(sub, &def, key, out);
}

std::vector<Node> nodes(const CommandDef& def) {
  std::vector<Node> out;
  collect(def, nullptr, "", out);
  return out;
}

// The words that name an option on the command line: "-h", "--help".
std::vector<std::string> option_words(const ArgDef& arg) {
  std::vector<std::string> words;
  // '\0' stands for no short name and an empty string for no long one, so an option gives up to
  // two words, the short one first.
  if (arg.short_name != '\0') words.push_back(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) words.push_back("--" + arg.long_name);
  return words;
}

// The pointers lead into def.args and are valid only as long as `def` is.
std::vector<const ArgDef*> options(const CommandDef& def) {
  std::vector<const ArgDef*> out;
  for (const ArgDef& arg : def.args) {
    if (!arg.positional) out.push_back(&arg);
  }
  return out;
}

// The argument a bare word fills; every command has at most one positional
// argument (repeatable or not), so that one decides.
const ArgDef* positional(const CommandDef& def) {
  for (const ArgDef& arg : def.args) {
    if (arg.positional) return &arg;
  }
  return nullptr;
}

// The words a value may be: the choices, or for the `help` subcommand the
// names of its parent's subcommands.
std::vector<std::string> value_words(const Node& node, const ArgDef& arg) {
  std::vector<std::string> words;
  // Hints other than Choice and Command leave the list empty; the bash and fish generators test
  // for that before they offer fixed words.
  if (arg.hint == ValueHint::Choice) words = arg.choices;
  // The root has no parent, so a Command hint there gives no words. Elsewhere the node's own name
  // is among the words, since it is one of its parent's subcommands.
  if (arg.hint == ValueHint::Command && node.parent != nullptr) {
    for (const CommandDef& sub : node.parent->subcommands) words.push_back(sub.name);
  }
  return words;
}

// Adds no quoting, so where the target shell splits at the separator, each word must already be
// quoted or hold no separator itself.
std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// Makes a name usable inside a shell function name: "tesmo-ingest" becomes "tesmo_ingest". It
// works byte by byte, so a character outside ASCII gives several underscores. A leading digit is
// kept, and callers put their own prefix in front.
std::string identifier(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += alnum ? c : '_';
  }
  return out;
}

// Single-quoted text for POSIX shells: ' becomes '\''.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string opened again: don't becomes 'don'\''t'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// ---------------------------------------------------------------- bash

// Plain bash only: compgen and compopt are builtins, nothing of the
// bash-completion package is used.
std::string bash(const CommandDef& root) {
  const std::string fn = "_" + identifier(root.name);
  const std::vector<Node> all = nodes(root);
  // One pass builds three sets of case arms: `walk` follows the words already typed, `values`
  // completes the value of an option, and `dispatch` completes any other word, once for each node.
  std::string walk;
  std::string values;
  std::string dispatch;
  for (const Node& node : all) {
    for (const ArgDef* opt : options(*node.def)) {
      if (!opt->takes_value()) continue;
      for (const std::string& w : option_words(*opt)) {
        // The quotes make the whole pattern literal; a bare | would separate two alternative
        // patterns. The key is part of the pattern because the same option word may take a value
        // under one command and not under another.
        walk += fmt::format("            {}) skip=1 ;;\n", sh_quote(node.key + "|" + w));
        // A value with no usable hint offers nothing: COMPREPLY was emptied before, and returning
        // leaves it so.
        std::string action = "return 0";
        if (opt->hint == ValueHint::Directory) action = fn + "_paths -d; return 0";
        if (opt->hint == ValueHint::Path) action = fn + "_paths -f; return 0";
        if (opt->hint == ValueHint::Choice) {
          // The choices travel as one quoted argument, which compgen -W splits again at white
          // space, so a choice must not contain any.
          action = fmt::format("{}_words {}; return 0", fn, sh_quote(join(opt->choices)));
        }
        values += fmt::format("            {}) {} ;;\n", sh_quote(node.key + "|" + w), action);
      }
    }
    for (const CommandDef& sub : node.def->subcommands) {
      // Typing "ingest" while cmd is "tesmo-ingest" matches 'tesmo-ingest|ingest' and sets cmd to
      // 'tesmo-ingest ingest'. A word without an arm, such as a flag or a file name, leaves cmd
      // alone.
      walk += fmt::format("            {}) cmd={} ;;\n", sh_quote(node.key + "|" + sub.name),
                          sh_quote(node.key + " " + sub.name));
    }
    std::vector<std::string> opts;
    for (const ArgDef* opt : options(*node.def)) {
      for (const std::string& w : option_words(*opt)) opts.push_back(w);
    }
    std::vector<std::string> bare;
    for (const CommandDef& sub : node.def->subcommands) bare.push_back(sub.name);
    // A bare word is a subcommand name unless a positional argument below replaces this action.
    // For a command with neither, the list is empty and nothing is offered.
    std::string bare_action = fmt::format("{}_words {}", fn, sh_quote(join(bare)));
    if (const ArgDef* pos = positional(*node.def)) {
      if (pos->hint == ValueHint::Path) bare_action = fn + "_paths -f";
      if (pos->hint == ValueHint::Directory) bare_action = fn + "_paths -d";
      const std::vector<std::string> words = value_words(node, *pos);
      // Comes after the hint tests, so a fixed list of words wins over the actions set above.
      if (!words.empty()) bare_action = fmt::format("{}_words {}", fn, sh_quote(join(words)));
    }
    dispatch += fmt::format(
        "        {})\n"
        "            if [[ \"$cur\" == -* ]]; then {}_words {}; else {}; fi ;;\n",
        sh_quote(node.key), fn, sh_quote(join(opts)), bare_action);
  }

  // Braces of the script itself are doubled because fmt reads single ones as fields; the fragments
  // are passed as arguments, so their braces need no doubling. In the script, `skip` is still 1
  // after the loop exactly when the last word before the cursor is an option waiting for its
  // value. That is why $prev can be looked up in `values`, and why this test must come before the
  // dispatch on $cmd.
  return fmt::format(
      R"(# bash completion for {name}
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
)",
      fmt::arg("name", root.name), fmt::arg("fn", fn), fmt::arg("root_key", sh_quote(root.name)),
      fmt::arg("walk", walk), fmt::arg("values", values), fmt::arg("dispatch", dispatch));
}

// ---------------------------------------------------------------- zsh

// Text inside the brackets of an _arguments option spec.
std::string zsh_bracket(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // An unescaped "]" would end the description early: "size [MB]" is written as "size \[MB\]".
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// A field between colons of an _arguments or _describe spec.
std::string zsh_field(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A bare colon would start the next field of the spec. The backslash is escaped as well, so
    // that one in the text is not taken for an escape.
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zsh_action(const Node& node, const ArgDef& arg) {
  switch (arg.hint) {
    case ValueHint::Directory:
      return "_files -/";
    case ValueHint::Path:
      return "_files";
    case ValueHint::Choice:
    case ValueHint::Command:
      // _arguments takes a parenthesised list as the literal words to offer, for example "(bash
      // zsh)".
      return "(" + join(value_words(node, arg)) + ")";
    case ValueHint::None:
      break;
  }
  // An action of one space tells _arguments that a value is expected but that there is nothing to
  // offer for it.
  return " ";
}

// Maps "tesmo-ingest ingest" to "_tesmo-ingest__ingest". Definitions and calls both get their
// names here from the same key, so a change to the mapping reaches both.
std::string zsh_function_name(const std::string& key) {
  std::string out = "_";
  for (const char c : key) out += c == ' ' ? std::string("__") : std::string(1, c);
  return out;
}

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
        // The order of the parts is fixed by the _arguments syntax: exclusions, then "*" for an
        // option that may be repeated, then the option, its description and its value. A long
        // option with a path value comes out like "--out=[Output file]:FILE:_files".
        std::string spec = exclusive ? "(- *)" : "";
        if (opt->repeatable) spec += "*";
        spec += w;
        // The length tells "--out" from "-o". With "=", the value of a long option may follow in
        // the same word or in the next one.
        if (opt->takes_value() && w.size() > 2) spec += "=";
        spec += "[" + zsh_bracket(opt->help) + "]";
        if (opt->takes_value()) {
          spec += ":" + zsh_field(opt->value_name) + ":" + zsh_action(node, *opt);
        }
        specs.push_back(sh_quote(spec));
      }
    }
    if (const ArgDef* pos = positional(def)) {
      // "*:" takes all remaining words, ":" one required word and "::" one optional word.
      std::string spec = pos->repeatable ? "*:" : (pos->required ? ":" : "::");
      spec += zsh_field(pos->value_name + " -- " + pos->help) + ":" + zsh_action(node, *pos);
      specs.push_back(sh_quote(spec));
    }
    if (!def.subcommands.empty()) {
      // The "->" actions complete nothing themselves; they set $state, which the case statement
      // appended below acts on.
      specs.push_back(sh_quote(":subcommand:->subcommand"));
      // The two colons after "*" narrow the word list to the arguments from the subcommand on, so
      // the subcommand's function sees a command line of its own.
      specs.push_back(sh_quote("*::argument:->argument"));
    }

    std::string body = "    _arguments -s -S -C \\\n";
    for (std::size_t i = 0; i < specs.size(); ++i) {
      // Every spec but the last continues the command line. The last one ends it and records
      // success in `ret`, which the function returns.
      body += "        " + specs[i] + (i + 1 < specs.size() ? " \\\n" : " && ret=0\n");
    }
    if (!def.subcommands.empty()) {
      std::string describe;
      std::string cases;
      for (const CommandDef& sub : def.subcommands) {
        // _describe splits each entry at its first unescaped colon, so name and help are escaped
        // separately and joined by a bare one.
        describe += "                " + sh_quote(zsh_field(sub.name) + ":" + zsh_field(sub.help)) +
                    "\n";
        cases += fmt::format("                {}) {} && ret=0 ;;\n", sub.name,
                             zsh_function_name(node.key + " " + sub.name));
      }
      // Uses the $line and $state that _arguments has filled in, so it must stay after that call.
      // $line[1] is the subcommand typed, and it selects the function of the child node.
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
    // `ret` starts at 1, so a function in which no completer succeeds reports failure. The state
    // variables are local, so a nested subcommand's function does not overwrite those of its
    // caller.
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
  // The test at the end of the script serves both ways of loading it. Autoloaded from $fpath, the
  // file runs as the body of the function on its first call, so it must go on to complete at once;
  // when it is sourced, it only registers the function.
  return fmt::format(
      "#compdef {name}\n"
      "# zsh completion for {name}\n"
      "# Load with: source <({name} completion zsh), or save as {fn} in $fpath\n\n"
      "{functions}"
      "if [[ \"${{funcstack[1]}}\" == {fn} ]]; then\n"
      "    {fn} \"$@\"\n"
      "else\n"
      "    compdef {fn} {name}\n"
      "fi\n",
      fmt::arg("name", root.name), fmt::arg("fn", main_fn), fmt::arg("functions", functions));
}

// ---------------------------------------------------------------- fish

std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Quote and backslash are the two characters that fish lets a backslash escape inside single
    // quotes.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fish(const CommandDef& root) {
  // This script function prints the key of the command typed so far; the conditions of all
  // completions call it.
  const std::string helper = "__fish_" + identifier(root.name) + "_command";
  const std::vector<Node> all = nodes(root);
  std::string cases;
  std::string lines;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    for (const ArgDef* opt : options(def)) {
      if (!opt->takes_value()) continue;
      for (const std::string& w : option_words(*opt)) {
        cases += fmt::format("            case {}\n                set skip 1\n",
                             fish_quote(node.key + "|" + w));
      }
    }
    for (const CommandDef& sub : def.subcommands) {
      cases += fmt::format("            case {}\n                set cmd {}\n",
                           fish_quote(node.key + "|" + sub.name),
                           fish_quote(node.key + " " + sub.name));
    }

    // Quoted twice: sh_quote keeps the key, which may hold spaces, one argument of `test`, and
    // fish_quote makes the whole condition one argument of -n, to be evaluated later. The double
    // quotes around the command substitution keep the printed key in one piece too.
    const std::string cond = fish_quote(fmt::format("test \"$({})\" = {}", helper,
                                                    sh_quote(node.key)));
    for (const ArgDef* opt : options(def)) {
      std::string line = fmt::format("complete -c {} -n {}", root.name, cond);
      if (opt->short_name != '\0') line += fmt::format(" -s {}", opt->short_name);
      if (!opt->long_name.empty()) line += " -l " + opt->long_name;
      if (opt->takes_value()) {
        switch (opt->hint) {
          case ValueHint::Directory:
            // -x means that a value is required and that plain file names are not offered; the
            // directories come from the function named here.
            line += " -x -a '(__fish_complete_directories)'";
            break;
          case ValueHint::Path:
            // -F turns file names back on for this option, since the script switches them off for
            // the whole command.
            line += " -r -F";
            break;
          case ValueHint::Choice:
          case ValueHint::Command:
            line += " -x -a " + fish_quote(join(value_words(node, *opt)));
            break;
          case ValueHint::None:
            line += " -x";
            break;
        }
      }
      line += " -d " + fish_quote(opt->help);
      lines += line + "\n";
    }
    // Subcommands are offered only while their parent's key is the current one, so they disappear
    // once one has been typed.
    for (const CommandDef& sub : def.subcommands) {
      lines += fmt::format("complete -c {} -n {} -f -a {} -d {}\n", root.name, cond,
                           fish_quote(sub.name), fish_quote(sub.help));
    }
    if (const ArgDef* pos = positional(def)) {
      // Fixed words win over the hint. A positional with neither words nor a path hint gets no
      // line, and so offers nothing.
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
  // The helper reads only the tokens before the cursor, so the word being completed never changes
  // the key. The general "-f" line comes before the single completions, some of which allow files
  // again with -F.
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

complete -c {name} -f
{lines})",
      fmt::arg("name", root.name), fmt::arg("helper", helper),
      fmt::arg("root_key", fish_quote(root.name)), fmt::arg("cases", cases),
      fmt::arg("lines", lines));
}

// ---------------------------------------------------------------- elvish

std::string elvish_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Elvish writes a quote inside single quotes by doubling it: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Gives an Elvish value, not quoted text: a list such as ['bash' 'zsh'], or one of the bare words
// dir, path and none. The script's complete-value tells them apart by kind; "none" matches no
// branch there and offers nothing.
std::string elvish_hint(const Node& node, const ArgDef& arg) {
  switch (arg.hint) {
    case ValueHint::Directory:
      return "dir";
    case ValueHint::Path:
      return "path";
    case ValueHint::Choice:
    case ValueHint::Command: {
      std::vector<std::string> quoted;
      for (const std::string& w : value_words(node, arg)) quoted.push_back(elvish_quote(w));
      return "[" + join(quoted) + "]";
    }
    case ValueHint::None:
      break;
  }
  return "none";
}

std::string elvish(const CommandDef& root) {
  const std::vector<Node> all = nodes(root);
  // Each of these becomes a map from node key to data. All nodes get an entry in all four, even an
  // empty one, because the script indexes the maps by $cmd without checking, and Elvish raises an
  // error for a missing key.
  std::string subs, valued, opts, positionals;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    std::string sub_entries;
    for (const CommandDef& sub : def.subcommands) {
      sub_entries += fmt::format(" [{} {}]", elvish_quote(sub.name), elvish_quote(sub.help));
    }
    subs += fmt::format("        &{}=[{}]\n", elvish_quote(node.key), sub_entries);
    std::string valued_entries;
    std::string opt_entries;
    for (const ArgDef* opt : options(def)) {
      for (const std::string& w : option_words(*opt)) {
        opt_entries += fmt::format(" [{} {}]", elvish_quote(w), elvish_quote(opt->help));
        if (opt->takes_value()) {
          valued_entries +=
              fmt::format(" &{}={}", elvish_quote(w), elvish_hint(node, *opt));
        }
      }
    }
    // "[&]" is Elvish's empty map, while "[]" would be an empty list; the script looks option
    // words up as keys, so it needs a map.
    valued += fmt::format("        &{}=[{}]\n", elvish_quote(node.key),
                          valued_entries.empty() ? "&" : valued_entries);
    opts += fmt::format("        &{}=[{}]\n", elvish_quote(node.key), opt_entries);
    const ArgDef* pos = positional(def);
    positionals += fmt::format("        &{}={}\n", elvish_quote(node.key),
                               pos == nullptr ? "none" : elvish_hint(node, *pos));
  }

  // The loop in the script stops before the last word, which is the one being completed. If $skip
  // is still true then, the word before it is an option, and that option's hint decides what is
  // offered. Otherwise a leading "-" selects the options, and any other word the subcommands
  // together with the positional's values.
  return fmt::format(
      R"(# elvish completion for {name}
# Load with: eval ({name} completion elvish | slurp)

set edit:completion:arg-completer[{name}] = {{|@words|
    use str
    use path
    # Per subcommand path: subcommands, options taking a value (with what
    # their value is), every option, and what a bare word is.
    var subcommands = [
{subs}    ]
    var valued = [
{valued}    ]
    var options = [
{opts}    ]
    var positional = [
{positionals}    ]

    var complete-value = {{|hint cur|
        if (eq (kind-of $hint) list) {{
            for word $hint {{
                if (str:has-prefix $word $cur) {{ edit:complex-candidate $word }}
            }}
        }} elif (eq $hint path) {{
            edit:complete-filename $cur
        }} elif (eq $hint dir) {{
            for dir [(put $cur*[nomatch-ok][type:dir])] {{
                edit:complex-candidate $dir &code-suffix=/
            }}
        }}
    }}

    # Follow the subcommands typed so far, stepping over option values.
    var cmd = {root_key}
    var skip = $false
    var last = (- (count $words) 1)
    for word $words[1..$last] {{
        if $skip {{
            set skip = $false
        }} elif (has-key $valued[$cmd] $word) {{
            set skip = $true
        }} else {{
            for sub $subcommands[$cmd] {{
                if (eq $sub[0] $word) {{ set cmd = $cmd' '$word }}
            }}
        }}
    }}

    var cur = $words[$last]
    if $skip {{
        $complete-value $valued[$cmd][$words[(- $last 1)]] $cur
    }} elif (str:has-prefix $cur -) {{
        for opt $options[$cmd] {{
            if (str:has-prefix $opt[0] $cur) {{
                edit:complex-candidate $opt[0] &display=$opt[0]' ('$opt[1]')'
            }}
        }}
    }} else {{
        for sub $subcommands[$cmd] {{
            if (str:has-prefix $sub[0] $cur) {{
                edit:complex-candidate $sub[0] &display=$sub[0]' ('$sub[1]')'
            }}
        }}
        $complete-value $positional[$cmd] $cur
    }}
}}
)",
      fmt::arg("name", root.name), fmt::arg("root_key", elvish_quote(root.name)),
      fmt::arg("subs", subs), fmt::arg("valued", valued), fmt::arg("opts", opts),
      fmt::arg("positionals", positionals));
}

// ---------------------------------------------------------------- powershell

std::string ps_quote(std::string_view text) {
  // Single quotes also keep PowerShell from expanding a $ in help texts; a quote in the text is
  // doubled.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The words a value may be, as a PowerShell array. An empty one offers
// nothing, and PowerShell then completes file and directory names.
std::string ps_words(const Node& node, const ArgDef& arg) {
  std::vector<std::string> quoted;
  for (const std::string& w : value_words(node, arg)) quoted.push_back(ps_quote(w));
  return "@(" + join(quoted, ", ") + ")";
}

// An array of two-element arrays; the leading comma keeps each pair whole.
std::string ps_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Both members of a pair must already be PowerShell expressions, since nothing is quoted here.
  // The second may be an array itself, as it is for options that take a value.
  if (pairs.empty()) return "@()";
  std::string out = "@(\n";
  for (const auto& [first, second] : pairs) {
    out += "            ,@(" + first + ", " + second + ")\n";
  }
  return out + "        )";
}

std::string powershell(const CommandDef& root) {
  const std::vector<Node> all = nodes(root);
  std::string subs, valued, opts, positionals;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    // `opt_pairs` gets every option word with its help; `valued_pairs` gets only those that take a
    // value, with the words it may be. The script looks in the second to know what to step over.
    std::vector<std::pair<std::string, std::string>> sub_pairs, valued_pairs, opt_pairs;
    for (const CommandDef& sub : def.subcommands) {
      sub_pairs.emplace_back(ps_quote(sub.name), ps_quote(sub.help));
    }
    for (const ArgDef* opt : options(def)) {
      for (const std::string& w : option_words(*opt)) {
        opt_pairs.emplace_back(ps_quote(w), ps_quote(opt->help));
        if (opt->takes_value()) valued_pairs.emplace_back(ps_quote(w), ps_words(node, *opt));
      }
    }
    const std::string key = ps_quote(node.key);
    subs += fmt::format("        {} = {}\n", key, ps_pairs(sub_pairs));
    valued += fmt::format("        {} = {}\n", key, ps_pairs(valued_pairs));
    opts += fmt::format("        {} = {}\n", key, ps_pairs(opt_pairs));
    const ArgDef* pos = positional(def);
    positionals += fmt::format("        {} = {}\n", key, pos == nullptr ? "@()" : ps_words(node, *pos));
  }
  // An option with no known words is still found as a pair, so $pending is set and its value is
  // not mistaken for a subcommand. The comma in "return ,$pair" stops PowerShell from unrolling
  // the pair into its members. Elements count as already typed only if they end before the cursor,
  // which leaves out the word being completed; the last line then filters all results by that
  // word.
  return fmt::format(
      R"(# PowerShell completion for {name}
# Load with: {name} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName {name_quoted} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)

    # Per subcommand path: its subcommands (name, description), its options
    # that take a value (option, the words the value may be), all its options
    # (option, description), and the words a bare argument may be. Names are
    # compared case-sensitively, since -v and -V differ.
    $subcommands = @{{
{subs}    }}
    $valued = @{{
{valued}    }}
    $options = @{{
{opts}    }}
    $positional = @{{
{positionals}    }}

    function Find-Pair($pairs, [string]$name) {{
        foreach ($pair in $pairs) {{
            if ($pair[0] -ceq $name) {{ return ,$pair }}
        }}
        return $null
    }}

    # Follow the subcommands typed before the word being completed, stepping
    # over the values of options.
    $words = @($commandAst.CommandElements |
        Where-Object {{ $_.Extent.EndOffset -lt $cursorPosition }} |
        ForEach-Object {{ $_.ToString() }})
    $cmd = {root_key}
    $pending = $null
    foreach ($word in @($words | Select-Object -Skip 1)) {{
        if ($null -ne $pending) {{
            $pending = $null
            continue
        }}
        $option = Find-Pair $valued[$cmd] $word
        if ($null -ne $option) {{
            $pending = $option
        }} elseif ($null -ne (Find-Pair $subcommands[$cmd] $word)) {{
            $cmd = "$cmd $word"
        }}
    }}

    $results = [System.Collections.Generic.List[object]]::new()
    if ($null -ne $pending) {{
        foreach ($value in $pending[1]) {{
            $results.Add([System.Management.Automation.CompletionResult]::new(
                $value, $value, 'ParameterValue', $value))
        }}
    }} elseif ($wordToComplete.StartsWith('-')) {{
        foreach ($pair in $options[$cmd]) {{
            $results.Add([System.Management.Automation.CompletionResult]::new(
                $pair[0], $pair[0], 'ParameterName', $pair[1]))
        }}
    }} else {{
        foreach ($pair in $subcommands[$cmd]) {{
            $results.Add([System.Management.Automation.CompletionResult]::new(
                $pair[0], $pair[0], 'Command', $pair[1]))
        }}
        foreach ($value in $positional[$cmd]) {{
            $results.Add([System.Management.Automation.CompletionResult]::new(
                $value, $value, 'ParameterValue', $value))
        }}
    }}
    $results | Where-Object {{ $_.CompletionText -clike "$wordToComplete*" }}
}}
)",
      fmt::arg("name", root.name), fmt::arg("name_quoted", ps_quote(root.name)),
      fmt::arg("root_key", ps_quote(root.name)), fmt::arg("subs", subs),
      fmt::arg("valued", valued), fmt::arg("opts", opts), fmt::arg("positionals", positionals));
}

}  // namespace

// `def` must be the root of the tree: its name becomes the command that the script registers for
// and the first part of every key.
std::string script(cli::Shell shell, const cli::CommandDef& def) {
  switch (shell) {
    case cli::Shell::Bash:
      return bash(def);
    case cli::Shell::Elvish:
      return elvish(def);
    case cli::Shell::Fish:
      return fish(def);
    case cli::Shell::PowerShell:
      return powershell(def);
    case cli::Shell::Zsh:
      return zsh(def);
  }
  // Reached only if `shell` holds none of the values above. The switch has no default, so a
  // compiler can warn when a new shell is added without a case.
  return bash(def);
}

}  // namespace tesmo_ingest::completion
