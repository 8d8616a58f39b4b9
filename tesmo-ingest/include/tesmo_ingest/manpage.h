#pragma once
// The manual page, generated from the command definition and the table of
// configuration keys, so that it says what --help says.

#include <string>
#include <string_view>

#include "tesmo_ingest/cli.h"

namespace tesmo_ingest::manpage {

/// The manual page of section 1 in roff (man macros) for the command tree
/// `def`: name, synopsis, every subcommand and option with its help text,
/// the configuration files with every key of "orbalis.conf", the
/// environment, the exit statuses and examples.
std::string page(const cli::CommandDef& def);

/// `text` for a roff text line: backslashes and hyphens escaped, and a
/// leading "." or "'" kept from reading as a request.
std::string escape(std::string_view text);

}  // namespace tesmo_ingest::manpage
