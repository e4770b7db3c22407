#pragma once
// A submodule's checkout as git's status, add and checkout judge it: where it stands against
// the commit the repository records, whether its own working tree has changes, and which of
// them the user's settings leave out. libgit2 1.5 weighs the settings otherwise (it lets
// diff.ignoreSubmodules stand above a submodule's own "ignore", and the repository's
// configuration below .gitmodules), and its add-all leaves a moved pointer out where the
// setting says "all", which git's add -A stages.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/records.h"

namespace tarnwick::git {

struct SubmoduleState {
  std::string name;                 // as .gitmodules names it
  std::optional<git_oid> checkout;  // the commit its HEAD names; none: not checked out
  bool moved = false;               // its checkout is at another commit than the index records
  bool content_changed = false;     // changes in its own working tree or index
  bool untracked = false;           // files its own status lists as untracked
};

// The state of the submodule at `path` (a gitlink of the index); none where .gitmodules
// registers no submodule there (a repository added as a gitlink alone).
std::optional<SubmoduleState> submodule_state(git_repository* repo, const std::string& path);

// The records of the status for each gitlink of `index` made again as git's status makes
// them: the staged side wherever the index differs from HEAD, the working tree's side by
// the submodule's "ignore" (the configuration's submodule.<name>.ignore, else .gitmodules',
// else diff.ignoreSubmodules, else none): "all" shows nothing, "dirty" a moved checkout,
// "untracked" changed content too, "none" untracked files as well.
void correct_submodule_records(git_repository* repo, git_index* index, std::vector<StatusEntry>& entries);

// Whether git moves the submodules' checkouts with the working tree (submodule.recurse, as
// git reads it): a switch, and a discard, then put each at the commit recorded.
bool recurses_into_submodules(git_repository* repo);

// Whether the repository of the submodule at `path` holds the commit `id`.
bool submodule_holds(git_repository* repo, const std::string& path, const git_oid& id);

// Checks the submodule at `path` out at `id`, detached as git leaves it, through git in the
// submodule.
Result<Unit, GitError> check_out_submodule(git_repository* repo, const std::string& path, const git_oid& id);

// Why a discard of the submodule at `path`, whose commit HEAD records as `recorded`, leaves
// its checkout as it is, in words that say what to do: a checkout at another commit
// ("error.discard.submoduleMoved"), changes in its own working tree
// ("error.discard.submoduleChanged"). None where there is nothing of the kind, or no
// submodule registered there.
// Under submodule.recurse a moved checkout without changes of its own is no such case: the
// discard is to put it back (`put_back` set).
std::optional<GitError> submodule_left_as_is(git_repository* repo, const std::string& path, const git_oid& recorded,
                                             bool& put_back);

// Where a submodule's checkout moved from the commit `index` records, the entry takes the
// checkout's commit, as git add -A stages it whatever the settings leave out of the status.
Result<Unit, GitError> stage_moved_submodules(git_repository* repo, git_index* index);

// A stage of the path of a gitlink the index holds: the entry takes the commit the
// checkout's HEAD names, as git add <path> takes it whatever the settings say (ignore=all
// included) and nothing of the submodule's own changes; none where no repository is checked
// out there. Answers false, having done nothing, where the index holds no gitlink at `path`
// or no folder stands there.
Result<bool, GitError> stage_named_submodule(git_repository* repo, git_index* index, const std::string& path);

}  // namespace tarnwick::git
