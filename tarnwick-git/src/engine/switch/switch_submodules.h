#pragma once
// The submodules a switch moves where the user's git sets submodule.recurse: git's switch
// then checks each active, checked-out submodule out at the commit the target records,
// checks out one the target adds from the repository git keeps for it, and takes away the
// checkout of one the target drops; it refuses the whole switch where one of them has
// changes of its own, lacks the commit, or has no kept repository to check out from.
#include <git2.h>

#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

struct SubmoduleMove {
  enum class Kind { kMove, kAdd, kDrop };
  Kind kind = Kind::kMove;
  std::string path;
  std::string name;  // as .gitmodules names it (for kAdd)
  git_oid to;        // the target's commit; for kDrop, the one the index records
};

// The submodules a switch to the tree `target` moves, judged before anything moves:
// - each active gitlink of the index that is checked out and that the target records at
//   another commit; one with changes in its own working tree or index
//   ("error.switch.submoduleChanged") or without the commit ("error.switch.submoduleMissing")
//   refuses the switch;
// - each submodule the target registers and records where the index has none, when active:
//   without a kept repository ("error.switch.submoduleNoGitFolder") it refuses the switch,
//   as git fails then (one not active gets an empty folder, as without the setting);
// - each active checked-out gitlink the target does not have: its own changes
//   ("error.switch.submoduleDropChanged"), a checkout whose removal git's dry run refuses
//   ("error.switch.submoduleDropMoved") or a git folder inside it that the git folder
//   cannot keep, having one for it already ("error.switch.submoduleOwnGitFolder"), refuse
//   the switch; untracked files inside it stay.
// In the interface language; `label` names the target there.
Result<std::vector<SubmoduleMove>, GitError> submodule_moves(git_repository* repo, git_tree* target,
                                                             const std::string& label);

// Checks each submodule out at its commit (detached, as git's switch leaves it), or takes its
// checkout away, through git in the submodule; the first that fails ends the list with
// "error.switch.submoduleNotMoved", the switch itself being done (git's switch, too, ends
// switched where a submodule it adds cannot be checked out: a file in the way, a commit its
// repository lacks).
Result<Unit, GitError> move_submodules(git_repository* repo, const std::vector<SubmoduleMove>& moves,
                                       const std::string& label);

}  // namespace tarnwick::git
