#pragma once
// Commits and trees by the names the page and git give them: an oid's text, a revision.
#include <string_view>
#include <utility>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

// The commit the oid text names (hexadecimal over its whole length; shorter texts are
// padded with zeros, not resolved as abbreviations).
Result<CommitHandle, GitError> commit_by_oid(git_repository* repo, std::string_view oid);
// (first parent's tree or none, commit tree) of the commit the oid text names.
Result<std::pair<TreeHandle, TreeHandle>, GitError> commit_trees(git_repository* repo, std::string_view oid);
// Any revision libgit2 can parse, peeled to a commit.
Result<CommitHandle, GitError> revision_commit(git_repository* repo, std::string_view rev);
// The tree of the commit a revision names.
Result<TreeHandle, GitError> revision_tree(git_repository* repo, std::string_view rev);

}  // namespace tarnwick::git
