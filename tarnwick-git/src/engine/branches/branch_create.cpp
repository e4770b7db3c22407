// Creating a local branch at HEAD's commit, and switching to it when asked.
#include <string>

#include "engine/foundation/libgit2.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Unit> DefaultGitEngine::create_branch_at_head(Repository& repo, const std::string& name, bool checkout) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  {
    TRY_ASSIGN(CommitHandle commit, head_commit_of(r));
    git_reference* created = nullptr;
    TRY(check(git_branch_create(&created, r, name.c_str(), commit.get(), 0)));
    const ReferenceHandle made(created);  // the branch is made; its reference is not needed
  }
  if (!checkout) return Unit{};
  return switch_branch(repo, name);
}

}  // namespace tarnwick::git
