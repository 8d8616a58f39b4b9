/*
 * Flattens a command tree into nodes and supplies the words and quoted text that the shell scripts
 * are built from. nodes() walks the tree through collect(), and callers then take each node's
 * arguments from options(), positional() and value_words(). The nodes and argument pointers refer
 * into the caller's tree, so it must outlive them and stay unmodified while they are in use.
 */
#include "completion/model.h"

namespace tesmo_ingest::completion {

using cli::ArgDef;
using cli::CommandDef;
using cli::ValueHint;

namespace {

void collect(const CommandDef& def, const CommandDef* parent, const std::string& prefix,
             std::vector<Node>& out) {
  const std::string key = prefix.empty() ? def.name : prefix + " " + def.name;
  out.push_back(Node{key, &def, parent});
  for (const CommandDef& sub : def.subcommands) collect(sub, &def, key, out);
}

}  // namespace

std::vector<Node> nodes(const CommandDef& def) {
  std::vector<Node> out;
  collect(def, nullptr, "", out);
  return out;
}

std::vector<std::string> option_words(const ArgDef& arg) {
  std::vector<std::string> words;
  if (arg.short_name != '\0') words.push_back(std::string("-") + arg.short_name);
  if (!arg.long_name.empty()) words.push_back("--" + arg.long_name);
  return words;
}

std::vector<const ArgDef*> options(const CommandDef& def) {
  std::vector<const ArgDef*> out;
  for (const ArgDef& arg : def.args) {
    if (!arg.positional) out.push_back(&arg);
  }
  return out;
}

const ArgDef* positional(const CommandDef& def) {
  for (const ArgDef& arg : def.args) {
    if (arg.positional) return &arg;
  }
  return nullptr;
}

std::vector<std::string> value_words(const Node& node, const ArgDef& arg) {
  std::vector<std::string> words;
  if (arg.hint == ValueHint::Choice) words = arg.choices;
  // The parent is needed because this argument names siblings of its own command; at the root
  // there is none, so the list stays empty.
  if (arg.hint == ValueHint::Command && node.parent != nullptr) {
    for (const CommandDef& sub : node.parent->subcommands) words.push_back(sub.name);
  }
  return words;
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const std::string& w : words) {
    // The test is on the output, not the position, so empty words at the start add no separator.
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

std::string identifier(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += alnum ? c : '_';
  }
  return out;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single quote can't be escaped inside POSIX single quotes, so the text is closed, an
      // escaped quote added and the text reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string doubled_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace tesmo_ingest::completion
