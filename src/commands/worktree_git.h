#pragma once
// The worktree commands run git themselves: "git", "-C", a folder and the arguments, with
// nothing of the engine's prefix; and they read git's porcelain listing of the worktrees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/core/app_error.h"

namespace tarnwick::app {

// git in `dir`: exit 0 gives standard output decoded leniently, untrimmed; another status
// gives WorktreeError::Git with standard error decoded leniently and trimmed (may be
// empty); a git that cannot be run gives WorktreeError::Io.
Result<std::string, core::WorktreeError> run_git(const std::string& dir, const std::vector<std::string>& args);

// The notes kept for one worktree.
struct WorktreeMeta {
  std::string task;
  std::string notes;
};
// Worktree key (the path exactly as the page sent it) to its notes.
using WorktreeMetaMap = std::unordered_map<std::string, WorktreeMeta>;

inline constexpr std::string_view kWorktreeMetaFile = "tarnwick-worktrees.json";

// The metadata file of the repository whose working tree is `dir`: in its common git
// folder, so a repository and all its linked worktrees share one file.
Result<std::string, core::WorktreeError> worktree_meta_path(const std::string& dir);

// The file's text read into a map; none when the text is not a metadata object.
std::optional<WorktreeMetaMap> parse_worktree_metas(std::string_view text);
// The map as the file's text: pretty-printed, LF line breaks, no final line break.
std::string format_worktree_metas(const WorktreeMetaMap& map);

// A missing file, and a file that does not parse, read as an empty map; a file that
// exists but cannot be read, or is not UTF-8, fails with WorktreeError::Io.
Result<WorktreeMetaMap, core::WorktreeError> read_worktree_metas(const std::string& dir);
// Replaces the file's whole content with the map, through a temporary file renamed over it.
Result<Unit, core::WorktreeError> write_worktree_metas(const std::string& dir, const WorktreeMetaMap& map);

// The read and write of one update: an existing file that does not parse is kept beside
// the new one (as "tarnwick-worktrees.json.bak") rather than lost.
Result<Unit, core::WorktreeError> update_worktree_meta(const std::string& dir, const std::string& key, WorktreeMeta meta);

}  // namespace tarnwick::app
