#pragma once
// Shell completion scripts, generated from the command definition.

#include <string>

#include "tesmo_ingest/cli.h"

namespace tesmo_ingest::completion {

/// The completion script of `shell` for the command tree `def`, registered
/// for the program named `def.name`. The scripts offer the subcommands,
/// every option, the choices of choice-valued arguments, and file or
/// directory names where an argument is a path.
std::string script(cli::Shell shell, const cli::CommandDef& def);

}  // namespace tesmo_ingest::completion
