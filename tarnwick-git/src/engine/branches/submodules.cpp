// The submodule update: every submodule, nested ones too, initialised and checked out
// at the commit its parent records, through the git program.
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::update_submodules_recursive(Repository& repo) {
  // The fetches in the submodules get the same credentials as the run itself; the run takes
  // git's locks in the submodules' git folders, and a kill's are cleared there too.
  return run_network(repo, {"submodule", "update", "--progress", "--init", "--recursive"}, true);
}

}  // namespace tarnwick::git
