// The PowerShell completion script: tables per command and one argument completer.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "completion/model.h"
#include "tesmo_ingest/completion.h"

namespace tesmo_ingest::completion {

using cli::ArgDef;
using cli::CommandDef;

namespace {

// The words a value may be, as a PowerShell array. An empty one offers
// nothing, and PowerShell then completes file and directory names.
std::string ps_words(const Node& node, const ArgDef& arg) {
  // A text, not an array: the words are the program's list of datasets.
  if (arg.hint == cli::ValueHint::Dataset) return doubled_quote(kListDatasets);
  // The @( ) matters even for a single word: the script tells the two kinds of value apart with
  // `$values -is [string]`, so one bare quoted word would be taken for the request to list
  // datasets.
  std::vector<std::string> quoted;
  for (const std::string& w : value_words(node, arg)) quoted.push_back(doubled_quote(w));
  return "@(" + join(quoted, ", ") + ")";
}

// An array of two-element arrays; the leading comma keeps each pair whole.
std::string ps_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return "@()";
  std::string out = "@(\n";
  for (const auto& [first, second] : pairs) {
    // Both halves go in as they are, so they must already be PowerShell expressions: a quoted
    // text, or an @( ) array as the second half. Without the comma, @(a, b) would unroll into a
    // and b, and $pair[0] in the script would be one character of a string.
    out += "            ,@(" + first + ", " + second + ")\n";
  }
  return out + "        )";
}

}  // namespace

// Builds four tables with one row per command path, then puts them into a fixed script that looks
// them up by $cmd. The script starts from root.name and appends a space and each subcommand typed,
// so node.key has to be spelled the same way or the lookups find nothing.
std::string powershell(const CommandDef& root) {
  const std::vector<Node> all = nodes(root);
  std::string subs, valued, opts, positionals;
  for (const Node& node : all) {
    const CommandDef& def = *node.def;
    std::vector<std::pair<std::string, std::string>> sub_pairs, valued_pairs, opt_pairs;
    for (const CommandDef& sub : def.subcommands) {
      // The name serves both to match typed words and as the completion; the help is its tooltip.
      sub_pairs.emplace_back(doubled_quote(sub.name), doubled_quote(sub.help));
    }
    for (const ArgDef* opt : options(def)) {
      // Each spelling of an option gets a row of its own, because the script compares the typed
      // word with whole entries.
      for (const std::string& w : option_words(*opt)) {
        opt_pairs.emplace_back(doubled_quote(w), doubled_quote(opt->help));
        // A flag without a value must stay out of this table: the script skips the word after an
        // option found here, so a subcommand typed after the flag would be missed.
        if (opt->takes_value()) valued_pairs.emplace_back(doubled_quote(w), ps_words(node, *opt));
      }
    }
    const std::string key = doubled_quote(node.key);
    // The row is written even when there is nothing to list, so a known path finds an array,
    // possibly empty, rather than $null.
    subs += fmt::format("        {} = {}\n", key, ps_pairs(sub_pairs));
    valued += fmt::format("        {} = {}\n", key, ps_pairs(valued_pairs));
    opts += fmt::format("        {} = {}\n", key, ps_pairs(opt_pairs));
    // A null result, for a command without a bare argument, becomes the empty array.
    const ArgDef* pos = positional(def);
    positionals +=
        fmt::format("        {} = {}\n", key, pos == nullptr ? "@()" : ps_words(node, *pos));
  }
  // fmt needs {{ and }} for the script's own braces; inserted text is not parsed again, so braces
  // in a help text stay as they are. For "tool --opt x run", where --opt takes a value and run is
  // a subcommand, --opt sets $pending, x clears it and run makes $cmd "tool run". Words that end
  // at or after the cursor are left out, so the word being typed is not taken as a step. The
  // dataset variable is removed in finally, as it would otherwise stay set for the rest of the
  // session.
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
        $values = $pending[1]
        if ($values -is [string]) {{
            # The configured datasets, as the program lists them from the
            # configuration directory of the line typed (--config-dir) or
            # its default.
            $dir = @()
            for ($i = 1; $i + 1 -lt $words.Count; $i++) {{
                if ($words[$i] -ceq '--config-dir') {{ $dir = @('--config-dir', $words[$i + 1]) }}
            }}
            $env:{list_env} = $values
            try {{
                $values = @(& {name_quoted} @dir completion powershell 2>$null)
            }} catch {{
                $values = @()
            }} finally {{
                Remove-Item Env:{list_env} -ErrorAction SilentlyContinue
            }}
        }}
        foreach ($value in $values) {{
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
      fmt::arg("name", root.name), fmt::arg("name_quoted", doubled_quote(root.name)),
      fmt::arg("list_env", kListEnv),
      fmt::arg("root_key", doubled_quote(root.name)), fmt::arg("subs", subs),
      fmt::arg("valued", valued), fmt::arg("opts", opts), fmt::arg("positionals", positionals));
}

}  // namespace tesmo_ingest::completion
