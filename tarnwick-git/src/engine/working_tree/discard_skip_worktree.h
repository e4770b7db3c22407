#pragma once
// The skip-worktree entries a discard meets: git's checkout of paths leaves them off the
// disk, and a staged change of one comes back in the index alone.
#include <git2.h>

#include "engine/working_tree/discard_plan.h"

namespace tarnwick::git {

// Which paths are skip-worktree entries of the index (a sparse checkout's files outside its
// patterns, or files marked by hand): git's checkout of paths leaves them alone, on disk and
// in the index. Moves them from the checkout's entries to the ones kept as they are.
void keep_skip_worktree(git_index* index, Item& item);

// A skip-worktree entry with a staged change gets HEAD's version back in the index, its bit
// kept; the disk is not touched. Answers whether the index changed.
Result<bool, GitError> reset_skipping(git_index* index, const HeadEntry& head);

}  // namespace tarnwick::git
