#pragma once
// What stage and unstage hold to, whichever road a call takes. A path the page sends names
// one file exactly: pathspec matching is switched off everywhere, so "a[1].txt" never
// reaches "a1.txt".
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// Answers 0 (take it) for a path that is one of the named ones or lies inside one; the
// payload is the std::set<std::string> of the named paths, as libgit2's callbacks take it.
int only_named(const char* path, const char* /*matched_pathspec*/, void* payload);

// Whether the index marks the entry skip-worktree (none marks nothing).
bool skips_worktree(const git_index_entry* entry);

// An entry git add never looks at on disk: skip-worktree, or marked assume-unchanged
// (git update-index --assume-unchanged), which git takes as unchanged whatever the file holds.
bool left_as_is(const git_index_entry* entry);

// The refusal of a path the index holds where neither a file nor a link stands, as git
// add refuses it.
GitError not_a_file(const std::string& path);

// Whether the index holds the path at any stage (a conflict's sides too).
bool in_index(git_index* index, const std::string& path);

// What lies in a submodule or another repository's working tree is that repository's to
// stage: a path there is refused before the index changes.
Result<Unit, GitError> refuse_in_other_repositories(git_repository* repo, git_index* index,
                                                    const std::optional<std::string>& root,
                                                    const std::vector<std::string>& paths);

}  // namespace tarnwick::git
