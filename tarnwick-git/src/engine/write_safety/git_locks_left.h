#pragma once
// The lock files git leaves when it is ended outright, found and removed for a run of ours
// that a kill left (git_run_record.h), and only once nobody can hold them.
#include <git2.h>

#include <ctime>
#include <string>
#include <vector>

#include "tarnwick/git/recorded_run.h"

namespace tarnwick::git {

// Removes git's lock files of the repository's git folders ("<file>.lock": the index's,
// HEAD's and the other files at their top, packed-refs', the configuration's, the refs') made
// from `since` on and before `until` (their change time), that none of us names: the caller
// has seen that the run that made them is gone and that no git works in the repository, up
// to `until`. A marked lock of ours is owner_mark.h's to judge, and a lock made before the
// run, or after the look, is someone else's. With `reach`, the linked worktrees' own git
// folders ("worktrees/<name>/") or the submodules' ("modules/<name>/", nested ones too) are
// looked in as well, each as a repository's git folder. Answers false when one could not be
// removed.
bool remove_git_locks_left(git_repository* repo, const timespec& since, const timespec& until, GitReach reach);

// The linked worktrees' own git folders of the repository ("<common>/worktrees/<name>/"),
// each with its closing '/'.
std::vector<std::string> linked_git_folders(git_repository* repo);

}  // namespace tarnwick::git
