#pragma once
// Named paths staged as git add -A -- <path> stages them, each looking at that path alone:
// a file or link by itself, a folder by a walk of it and of the index entries below it.
// What neither can take (a folder holding another repository) is left to libgit2's add-all
// (stage_add_all.h).
#include <git2.h>

#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// Stages one named path as git add -A does, looking at that path only: a file or a link is
// added (through the filters libgit2 applies), unless it is untracked and ignored; a path
// gone from the disk leaves the index, and what the index held below it as a folder goes
// too. An entry a sparse checkout keeps off the disk stays as it is. Answers false, having
// changed nothing, for a folder on disk: the files below it are found by a walk.
// An untracked path the ignore rules name is not added: it joins `ignored`.
Result<bool, GitError> stage_named(git_repository* repo, git_index* index, const std::string& root,
                                   const std::string& path, std::vector<std::string>& ignored);

// Stages a named folder as git add -A -- <folder> does, looking at that folder only: every
// file and link below it is added when its metadata no longer matches its index entry, or
// when it is untracked and not ignored (through the filters libgit2 applies); what the index
// holds below it with no file on disk leaves the index; skip-worktree entries stay as they
// are. Answers false, having changed nothing, when something below it is another
// repository's: libgit2 then stages the folder.
Result<bool, GitError> stage_folder(git_repository* repo, git_index* index, const std::string& root,
                                    const std::string& folder);

// The refusal of named paths that the ignore rules name and the index does not hold, as
// git add refuses them (having staged the others).
GitError ignored_refusal(const std::vector<std::string>& ignored);

// Whether a named folder is one git add refuses as ignored: the ignore rules name it and the
// index holds nothing below it.
Result<bool, GitError> ignored_folder(git_repository* repo, git_index* index, const std::string& folder);

}  // namespace tarnwick::git
