#pragma once
// The linked worktrees of a repository, managed by git itself: the worktree commands run
// git on their own (not through the engine's operations), with the same hardened start as
// every run, and their changes with the engine's record of the run (recorded_run.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/git/records.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::core {

// Runs the command: exit 0 gives standard output decoded leniently, untrimmed; another
// status gives WorktreeError::Git with git::failed_run_text of its standard error alone (a
// sentence naming the command, then git's text; how git ended when it said nothing); a git
// that cannot be run gives WorktreeError::Io ("program not found" when no git is on the
// search path).
Result<std::string, WorktreeError> run_worktree_git(const git::GitCommand& command);

// A failure of the engine's layer as the worktree commands report it: the system's error
// ("program not found" when git is missing), a path that is not text, or the engine's
// words for it (never an empty text).
WorktreeError worktree_error(const git::GitError& e);

// The worktrees as git lists them from the working tree `workdir` (or a bare repository's
// git folder, whose own entry comes first, marked bare), the main one first.
Result<std::vector<git::WorktreeInfo>, WorktreeError> list_worktrees(const git::GitPlace& workdir);
// "worktree add": a new branch `branch` at `path`, or the existing `branch` checked out
// there. A branch or path that git would read as an option is refused before git runs.
Result<Unit, WorktreeError> create_worktree(const git::GitPlace& workdir, const std::string& path,
                                            const std::string& branch, bool new_branch);
// "worktree remove", "--force" first when forced; a path read as an option is refused.
Result<Unit, WorktreeError> remove_worktree(const git::GitPlace& workdir, const std::string& path, bool force);
Result<Unit, WorktreeError> prune_worktrees(const git::GitPlace& workdir);

struct WorktreeStatus {
  std::uint32_t changed_files = 0;  // lines of git's short status
  std::uint32_t ahead = 0;          // commits of HEAD not in its upstream
  std::uint32_t behind = 0;         // commits of the upstream not in HEAD
  bool has_upstream = false;        // the upstream comparison succeeded
};

// The state of the worktree at `path`, which must be one that git lists for the
// repository of `workdir` (the same folder, however written); anything else is refused
// before git runs there. It runs beside other work on the repository: git's reads take no
// lock and start no program the repository names. A failed upstream comparison is no
// failure: no upstream, counts 0.
Result<WorktreeStatus, WorktreeError> worktree_status(const git::GitPlace& workdir, const std::string& path);

// The listed worktree that `path` names: the same text, or the same folder once both are
// resolved (only an absolute path is resolved). With kSkip a bare entry (which has no working files) names none.
enum class ListedBare { kSkip, kKeep };
std::optional<std::string> listed_folder(const std::vector<git::WorktreeInfo>& list, const std::string& path,
                                         ListedBare bare);

// A value that holds a NUL byte cannot reach git or the metadata file: PathEncoding.
Result<Unit, WorktreeError> refuse_nul(const std::string& value);

}  // namespace tarnwick::core
