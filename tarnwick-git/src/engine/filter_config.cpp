/*
 * Reads a folder's filter settings by running git config there and handing its NUL-separated
 * listing to parse_filter_config.
 */
#include "engine/filter_config.h"

#include "tarnwick/git/runner.h"

namespace tarnwick::git {

Result<FilterConfig, GitError> read_filter_config(std::string_view folder) {
  TRY_ASSIGN(auto listed, run_git_command(GitCommand::in(folder).read_only().args(
                              {"config", "--show-scope", "--null", "--get-regexp", "^filter\\."})));
  // Exit 1: no such entry.
  if (!listed.success() && listed.exit_code.value_or(-1) != 1)
    return err(GitError::Message{git_failure_message(listed.out, listed.err)});
  // With no entry the parser gets empty text, not an error.
  return parse_filter_config(listed.success() ? listed.out : "");
}

}  // namespace tarnwick::git
