/*
 * Picks the generator for the requested shell and returns the script it builds from the command
 * tree.
 */
#include "completion/model.h"
#include "tesmo_ingest/completion.h"

namespace tesmo_ingest::completion {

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
  // Reached only when shell holds none of the listed values; bash is the fallback.
  return bash(def);
}

}  // namespace tesmo_ingest::completion
