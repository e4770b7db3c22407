// The submodule update: every submodule, nested ones too, initialised and checked out
// at the commit its parent records, through the git program.
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::update_submodules_recursive(Repository& repo) {
  TRY_ASSIGN(auto workdir, require_workdir(repo));
  TRY(run_git(GitCommand::in(workdir).network().args({"submodule", "update", "--progress", "--init", "--recursive"})));
  return Unit{};
}

}  // namespace tarnwick::git
