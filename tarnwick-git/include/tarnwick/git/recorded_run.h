#pragma once
// A git that writes a repository, run by a layer above the engine (the worktree commands)
// with the same record of the run as the engine's own writes: should the program be killed
// while it runs, the next open clears the locks the run's git left, and only those.
#include "tarnwick/base/process.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// Where, beside the repository's own git folder (and the refs and shared files of the git
// folder its worktrees share), a write's git takes its locks: the linked worktrees' own git
// folders (a worktree's add, its removal), the submodules' (an update of the submodules).
enum class GitReach { kOwn, kWorktrees, kSubmodules };

// Runs `command`, a git that writes the repository found at `place`, with our record of the
// run in that repository's git folder (runs left by a dead program are taken up first, as
// at an open). A repository that cannot be opened there, or a record that cannot be
// written, refuses the run before git starts.
Result<ProcessOutput, GitError> run_recorded_git(const GitPlace& place, const GitCommand& command, GitReach reach);

}  // namespace tarnwick::git
