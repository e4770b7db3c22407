// Creating a local branch at HEAD's commit, and switching to it when asked (git's
// "switch -c"): here beside the switch it ends with, which stands above the branches.
#include <string>

#include "engine/foundation/libgit2.h"
#include "engine/ref_names.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::create_branch_at_head(Repository& repo, const std::string& name, bool checkout) {
  TRY(check_branch_name(name));
  git_repository* r = raw(repo);
  {
    TRY_ASSIGN(CommitHandle commit, head_commit_of(r));
    git_reference* created = nullptr;
    const int rc = git_branch_create(&created, r, name.c_str(), commit.get(), 0);
    if (rc == GIT_EEXISTS) {
      git_error_clear();
      return err(GitError::Message{translate("error.branch.exists", {{"name", name}})});
    }
    TRY(check(rc));
    const ReferenceHandle made(created);  // the branch is made; its reference is not needed
  }
  if (!checkout) return Unit{};
  return switch_branch(repo, name);
}

}  // namespace tarnwick::git
