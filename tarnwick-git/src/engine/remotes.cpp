// Cloning and the submodule update.
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::update_submodules_recursive(Repository& repo) {
  TRY_ASSIGN(auto workdir, require_workdir(repo));
  TRY(run_git_in(workdir, {"submodule", "update", "--init", "--recursive"}));
  return Unit{};
}

GitResult<Repository> DefaultGitEngine::clone_into(const std::string& url, const std::string& destination) {
  TRY(check_remote_url(url));
  if (!is_utf8(destination)) return err(GitError::PathEncoding{lossy_utf8(destination)});
  GitCommand command = GitCommand::without_folder();
  command.arg("clone").arg("--").arg(url).arg(destination);
  TRY_ASSIGN(auto out, run_git_command(command));
  if (!out.success()) {
    // git's standard error says why; when it is silent, its standard output or the way it
    // ended does, so a failure never reads as an empty message.
    std::string text(trim(lossy_utf8(out.err)));
    if (text.empty()) text = std::string(trim(lossy_utf8(out.out)));
    if (text.empty())
      text = out.exit_code ? "git clone exited with status " + std::to_string(*out.exit_code)
                           : "git clone was ended by signal " + std::to_string(out.signal);
    return err(GitError::Message{std::move(text)});
  }
  return open_at(destination);
}

}  // namespace tarnwick::git
