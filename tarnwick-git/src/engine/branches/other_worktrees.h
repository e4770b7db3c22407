#pragma once
// The repository's other working trees, as far as a change of a branch must know them: a
// branch checked out in one of them is not deleted, renamed or moved under it.
#include <git2.h>

#include <optional>
#include <string>

#include "tarnwick/git/error.h"

namespace tarnwick::git {

// The working tree other than the repository's own whose HEAD is on the branch `refname`
// ("refs/heads/..."), by its folder; none when no other has it.
std::optional<std::string> other_worktree_on(git_repository* repo, const std::string& refname);
// The refusal of a change that a branch checked out in another working tree would suffer
// ("error.branch.otherWorktree"), naming that working tree's folder.
GitError branch_in_other_worktree(const std::string& refname, const std::string& worktree);

}  // namespace tarnwick::git
