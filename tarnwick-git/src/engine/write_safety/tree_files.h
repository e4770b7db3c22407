#pragma once
// The files of a tree, and what stands in the working tree at one of their paths as git
// would stage it: what a recovery compares to tell which files a git it ended had written.
#include <git2.h>

#include <map>
#include <optional>
#include <string>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

using Blobs = std::map<std::string, git_oid>;

// Every file and link of the tree, by its path (none for no tree).
Blobs blobs_of(git_tree* tree);

// The commit's tree; none for no commit, or one that cannot be read.
TreeHandle tree_of(git_commit* commit);

// The commit's parent `n`; none when it has none.
CommitHandle parent_of(git_commit* commit, unsigned n);

// The id of what stands at `root + path` as git would stage it: a link's target, a file
// through its filters. None for nothing there, or for what cannot be read.
std::optional<git_oid> staged_id(git_repository* repo, const std::string& root, const std::string& path);

}  // namespace tarnwick::git
