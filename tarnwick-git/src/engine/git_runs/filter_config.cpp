/*
 * Runs a read-only git config listing of the filter entries with their scopes and hands its
 * NUL-separated output to parse_filter_config.
 */
#include "engine/git_runs/filter_config.h"

namespace tarnwick::git {

Result<FilterConfig, GitError> read_filter_config(const GitPlace& folder) {
  const GitCommand command =
      GitCommand::in(folder).read_only().args({"config", "--show-scope", "--null", "--get-regexp", "^filter\\."});
  // A run ended by a signal has no exit code: the -1 below makes it an error, not an empty
  // configuration.
  TRY_ASSIGN(auto listed, run_git_command(command));
  // Exit 1: no such entry.
  if (!listed.success() && listed.exit_code.value_or(-1) != 1)
    return err(GitError::Message{failed_run_text(command, listed)});
  return parse_filter_config(listed.success() ? listed.out : "");
}

}  // namespace tarnwick::git
