#pragma once
// The submodules a switch moves where the user's git sets submodule.recurse: git's switch
// then checks each initialised submodule out at the commit the target records, and refuses
// the whole switch where one of them has changes of its own or lacks that commit.
#include <git2.h>

#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

struct SubmoduleMove {
  std::string path;
  git_oid to;
};

// The submodules a switch to the tree `target` moves: each gitlink of the index that is
// checked out and that the target records at another commit. A submodule with changes in
// its own working tree or index ("error.switch.submoduleChanged") or without the commit
// ("error.switch.submoduleMissing") refuses the switch before anything moves, in the
// interface language; `label` names the target there.
Result<std::vector<SubmoduleMove>, GitError> submodule_moves(git_repository* repo, git_tree* target,
                                                             const std::string& label);

// Checks each submodule out at its commit (detached, as git's switch leaves it), through
// git in the submodule; the first that fails ends the list with
// "error.switch.submoduleNotMoved", the switch itself being done.
Result<Unit, GitError> move_submodules(git_repository* repo, const std::vector<SubmoduleMove>& moves,
                                       const std::string& label);

}  // namespace tarnwick::git
