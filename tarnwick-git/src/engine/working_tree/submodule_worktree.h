#pragma once
// A submodule's working tree made or taken away as git's recursing checkout does it, for a
// branch that adds or drops the submodule: its repository lives on in the git folder's
// "modules/<name>" either way, and only the checkout in the superproject's working tree comes
// and goes.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// Whether git takes the submodule `name` at `path` as active: submodule.<name>.active where
// set, else the submodule.active path patterns where any is set, else whether
// submodule.<name>.url is set.
bool submodule_active(git_repository* repo, const std::string& name, const std::string& path);

// The submodules .gitmodules registers in `tree` (its blob there, read by git as git reads
// it), as name and path.
struct RegisteredSubmodule {
  std::string name;
  std::string path;
};
Result<std::vector<RegisteredSubmodule>, GitError> submodules_registered_in(git_repository* repo, git_tree* tree);

// The repository git keeps for the submodule `name` ("modules/<name>" of the common git
// folder); none where no repository is there.
std::optional<std::string> kept_submodule_repository(git_repository* repo, const std::string& name);

// Whether the submodule `name`'s git folder lies inside its checkout at `path` (a ".git"
// folder, not the file git writes to lead to the kept repository) while the git folder
// keeps a repository for it already, or cannot by that name: its checkout cannot be taken
// away without losing one of them.
bool git_folder_kept_twice(git_repository* repo, const std::string& path, const std::string& name);

// Whether a two-way checkout from the commit `recorded` to nothing, in the submodule at
// `path`, would take it away without losing anything of its own: git's dry run of it
// succeeds (its index and files match `recorded` where it has them; untracked files stay).
bool submodule_removable(git_repository* repo, const std::string& path, const git_oid& recorded);

// Checks the submodule `name` out at `path` at the commit `id`, from the repository git keeps
// for it: the ".git" file that leads there and its core.worktree that leads back, then a
// two-way checkout from what its index holds to `id` that overwrites no file it does not
// track, and its HEAD detached at `id`. A failure leaves the folder as it was.
Result<Unit, GitError> populate_submodule(git_repository* repo, const std::string& path, const std::string& name,
                                          const git_oid& id);

// Takes the checkout of the submodule `name` at `path` away, its tracked files by a two-way
// checkout from `recorded` to nothing, then the ".git" file and the kept repository's
// core.worktree; the folder goes where nothing (untracked files) is left in it. A git
// folder inside the checkout is first moved to where git keeps the submodule's repository,
// as git absorbs it.
Result<Unit, GitError> depopulate_submodule(git_repository* repo, const std::string& path, const std::string& name,
                                            const git_oid& recorded);

}  // namespace tarnwick::git
