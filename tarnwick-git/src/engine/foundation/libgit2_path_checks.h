#pragma once
// The checks of paths that work with libgit2's objects (the checks of values from the page
// are tarnwick/git/validate.h): a path in libgit2's form, a path inside a submodule, a
// checkout that would write in the repository's own folders.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// A repository-relative path in libgit2's form: the bytes as given ('/' separates folders,
// a backslash is a character of a name); NUL refused.
Result<std::string, GitError> to_git_path(std::string_view path);

// A path inside a submodule (a gitlink of HEAD's tree `tree` or of `index`, either may be
// none) or inside another repository's working tree (a folder of `root`, the working tree
// with its trailing '/', holding a ".git") belongs to that repository: stage, unstage and
// discard refuse it ("error.discard.submodule"), as git refuses to add it.
Result<Unit, GitError> refuse_in_submodule(git_tree* tree, git_index* index, const std::optional<std::string>& root,
                                           const std::string& path);

// What a discard leaves alone, as git's clean does, and says so: the folder of a repository
// of its own at `path` (with or without a closing '/'), neither tracked nor a gitlink of
// HEAD's tree or of `index` ("error.discard.nestedRepository"), or the folder of a submodule
// a switch left behind, whose ".git" file leads into the git folder `git_dir`'s "modules"
// ("error.discard.leftSubmodule"). `root` is the working tree with its trailing '/'. None
// for any other path.
std::optional<GitError> nested_repository(git_tree* tree, git_index* index, const std::string& root,
                                          const std::string& git_dir, std::string_view path);

// Refuses ("error.path.repositoryFolder") a checkout from tree `from` (none: an empty one)
// to tree `to` that would write or remove anything where one of the repository's own
// folders lies inside its working tree.
Result<Unit, GitError> refuse_checkout_in_git_folders(git_repository* repo, git_tree* from, git_tree* to);

}  // namespace tarnwick::git
