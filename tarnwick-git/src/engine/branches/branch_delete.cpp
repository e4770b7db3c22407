// Deleting a local branch: refused for a name only a remote has, and for a branch another
// worktree of the repository has checked out.
#include <string>

#include "engine/branches/branch_lookup.h"
#include "engine/branches/other_worktrees.h"
#include "engine/foundation/libgit2.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::delete_local_branch(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  // Untranslated on purpose: delete_branch answers this one fixed text in every interface language.
  if (!find_branch(r, name, GIT_BRANCH_LOCAL) && find_branch(r, name, GIT_BRANCH_REMOTE))
    return err(GitError::Message{name + " solo existe en el remoto: bórrala desde el servidor"});
  git_reference* found = nullptr;
  TRY(check(git_branch_lookup(&found, r, name.c_str(), GIT_BRANCH_LOCAL)));
  ReferenceHandle branch(found);
  if (auto elsewhere = other_worktree_on(r, git_reference_name(branch.get())))
    return err(branch_in_other_worktree(git_reference_name(branch.get()), *elsewhere));
  return check(git_branch_delete(branch.get()));
}

}  // namespace tarnwick::git
