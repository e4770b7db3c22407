#pragma once
// The staged renames a discard takes whole: the old path the status shows stands for the
// rename, and its new path goes with it.
#include <git2.h>

#include "tarnwick/git/engine.h"

namespace tarnwick::git {

// The paths of the call with the new path of each staged rename right after its old one: the
// old path (the status's row) stands for the whole rename, whose new path then goes from the
// index and the disk as a staged new file does. A path of another form is left to the
// checks that refuse it.
Result<Paths, GitError> with_renamed_partners(git_repository* repo, git_tree* tree, git_index* index,
                                              const Paths& paths);

}  // namespace tarnwick::git
