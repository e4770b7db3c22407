#pragma once
// The worktree commands run git themselves: "git", "-C", a folder and the arguments, with
// nothing of the engine's prefix; and they read git's porcelain listing of the worktrees.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/core/app_error.h"

namespace tarnwick::app {

// One worktree as git lists it.
struct WorktreeInfo {
  std::string path;
  std::optional<std::string> branch;  // less "refs/heads/"; none when git names no branch
  std::string head;                   // empty when git prints none
  bool is_detached = false;
  bool is_bare = false;
  bool is_main = false;
};

// git in `dir`: exit 0 gives standard output decoded leniently, untrimmed; another status
// gives WorktreeError::Git with standard error decoded leniently and trimmed (may be
// empty); a git that cannot be run gives WorktreeError::Io.
Result<std::string, core::WorktreeError> run_git(const std::string& dir, const std::vector<std::string>& args);

// The records of `git worktree list --porcelain`, in git's order; the first is the main one.
std::vector<WorktreeInfo> parse_worktree_porcelain(std::string_view output);

}  // namespace tarnwick::app
