// The elvish completion script: tables per command and one argument completer.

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

// Gives the elvish source for what a value can be, which the generated complete-value later tells
// apart by kind. Known words become a list literal such as ['a' 'b'], filtered by prefix; the
// other results are bare strings naming a way to complete. "none" matches no branch there, so
// nothing is offered, and neither does an empty list offer anything.
std::string elvish_hint(const Node& node, const ArgDef& arg) {
  switch (arg.hint) {
    case ValueHint::Directory:
      return "dir";
    case ValueHint::Path:
      return "path";
    case ValueHint::Choice:
    case ValueHint::Command: {
      std::vector<std::string> quoted;
      // Each word is quoted on its own before joining, so a word containing a space stays one list
      // element.
      for (const std::string& w : value_words(node, arg)) quoted.push_back(doubled_quote(w));
      return "[" + join(quoted) + "]";
    }
    case ValueHint::Dataset:
      return "datasets";
    case ValueHint::None:
      break;
  }
  return "none";
}

}  // namespace

std::string elvish(const CommandDef& root) {
  const std::vector<Node> all = nodes(root);
  std::string subs, valued, opts, positionals;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    std::string sub_entries;
    for (const CommandDef& sub : def.subcommands) {
      // The name comes first and the help second, since the script reads them as $sub[0] and
      // $sub[1]: the first is matched and inserted, the second only displayed.
      sub_entries += fmt::format(" [{} {}]", doubled_quote(sub.name), doubled_quote(sub.help));
    }
    // Every command gets an entry even when it has no subcommands, because the script indexes
    // $subcommands[$cmd] without testing for the key, and elvish raises an exception for a missing
    // one. The same holds for the other three tables.
    subs += fmt::format("        &{}=[{}]\n", doubled_quote(node.key), sub_entries);
    std::string valued_entries;
    std::string opt_entries;
    for (const ArgDef* opt : options(def)) {
      for (const std::string& w : option_words(*opt)) {
        opt_entries += fmt::format(" [{} {}]", doubled_quote(w), doubled_quote(opt->help));
        // Only options that take a value enter this map, since the script uses the presence of a
        // key to decide whether the next word is skipped. The short and long forms are separate
        // keys with the same hint, so either spelling finds it.
        if (opt->takes_value()) {
          valued_entries +=
              fmt::format(" &{}={}", doubled_quote(w), elvish_hint(node, *opt));
        }
      }
    }
    // In elvish [&] is the empty map, while [] is an empty list. The fallback keeps the entry a
    // map, so that has-key can look up an option word in it for commands whose options take no
    // values.
    valued += fmt::format("        &{}=[{}]\n", doubled_quote(node.key),
                          valued_entries.empty() ? "&" : valued_entries);
    opts += fmt::format("        &{}=[{}]\n", doubled_quote(node.key), opt_entries);
    const ArgDef* pos = positional(def);
    // Without a positional the entry is "none", so a bare word completes to subcommand names
    // alone. Otherwise the script offers those names and the positional's values together.
    positionals += fmt::format("        &{}={}\n", doubled_quote(node.key),
                               pos == nullptr ? "none" : elvish_hint(node, *pos));
  }

  // The slice $words[1..$last] leaves out the word being completed, so $skip is still true after
  // the loop only when the word before the cursor is an option awaiting its value. With three
  // words, the command, a valued option and a partial value, $last is 2: the loop sees index 1
  // alone, sets $skip, and the hint is looked up under $words[1]. Doubled braces are literal ones
  // for fmt.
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
        }} elif (eq $hint datasets) {{
            # The configured datasets, as the program lists them from the
            # configuration directory of the line typed (--config-dir) or its
            # default.
            var dir = []
            var take = $false
            for word $words {{
                if $take {{
                    set dir = [--config-dir $word]
                    set take = $false
                }} elif (eq $word --config-dir) {{
                    set take = $true
                }}
            }}
            var names = []
            try {{
                set names = [(e:env {list_env}={list_value} {name} $@dir completion elvish 2>/dev/null)]
            }} catch e {{ }}
            for word $names {{
                if (str:has-prefix $word $cur) {{ edit:complex-candidate $word }}
            }}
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
      fmt::arg("name", root.name), fmt::arg("root_key", doubled_quote(root.name)),
      fmt::arg("list_env", kListEnv), fmt::arg("list_value", kListDatasets),
      fmt::arg("subs", subs), fmt::arg("valued", valued), fmt::arg("opts", opts),
      fmt::arg("positionals", positionals));
}

}  // namespace tesmo_ingest::completion
