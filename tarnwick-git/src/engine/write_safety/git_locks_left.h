#pragma once
// The lock files git leaves when it is ended outright, found and removed for a run of ours
// that a kill left (git_run_record.h), and only once nobody can hold them.
#include <git2.h>

#include <ctime>

namespace tarnwick::git {

// Removes git's lock files of the repository's git folders ("<file>.lock": the index's,
// HEAD's and the other files at their top, packed-refs', the configuration's, the refs') made
// from `since` on and before `until` (their change time), that none of us names: the caller
// has seen that the run that made them is gone and that no git works in the repository, up
// to `until`. A marked lock of ours is owner_mark.h's to judge, and a lock made before the
// run, or after the look, is someone else's. Answers false when one could not be removed.
bool remove_git_locks_left(git_repository* repo, const timespec& since, const timespec& until);

}  // namespace tarnwick::git
