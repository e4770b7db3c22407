#pragma once
// A sparse checkout as the branch switch follows it: whether the working tree has one (its
// core.sparseCheckout, read from the working tree's own config.worktree first), its cone
// when info/sparse-checkout holds a cone's patterns, and which paths a switch changes that
// stay off the disk.
#include <git2.h>

#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

// The paths a switch from `from` to `to` changes that a sparse checkout leaves off the
// disk: those `index` marks skip-worktree, and, in cone mode, those new to the index
// outside the cone. None without a sparse checkout.
Result<std::vector<std::string>, GitError> off_disk_changes(git_repository* repo, git_index* index, git_tree* from,
                                                            git_tree* to);

}  // namespace tarnwick::git
