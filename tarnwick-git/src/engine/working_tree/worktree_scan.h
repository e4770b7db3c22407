#pragma once
// A quick pass over the working tree before libgit2's status, as git's index preload does.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/filters/filter_clean_memo.h"

namespace tarnwick::git {

// The paths whose status may be anything but unchanged: index entries whose file on disk no
// longer matches the index's stat data exactly (or is too recent to trust it), entries
// staged against HEAD, conflicts, submodules, and every name on disk that the index does
// not track (untracked, ignored or replacing a tracked folder). Skip-worktree entries count
// only when staged: git never compares them with the disk. Every other tracked file
// has the stat data libgit2 would accept unchecked, or the stat data a status of ours found
// it clean with under the same rules (filter_clean_memo.h), so a status limited to these paths answers what the
// status of the whole tree answers. Folders are read in parallel.
//
// `index` is the repository's index as libgit2 last read it. No answer when the pass cannot
// vouch for its list (no working tree, no commit yet, a case-insensitive index, a file
// system error): the caller then asks for the whole tree.
//
// A diff of the index with the working tree asks for kWorkingTree: what HEAD holds does not
// change its answer, so the paths staged against HEAD are not looked for (comparing HEAD's
// whole tree with the index costs a large tree as much as reading its folders).
enum class CandidatesFor { kStatus, kWorkingTree };
struct StatusCandidates {
  std::vector<std::string> paths;   // sorted, each once
  std::vector<std::string> staged;  // those where the index differs from HEAD, sorted, each once (kStatus)
  // Those that are regular files on disk, in folders that are real folders all the way
  // down, whose stat data changed, sorted; and the stat data the pass found for each.
  std::vector<std::string> restat;
  std::vector<FileStamp> restat_stamps;
  // What decided the clean answers the pass trusted (filter_clean_memo.h): a file found
  // clean of those is kept under them.
  CleanRules rules;
};
std::optional<StatusCandidates> status_candidates(git_repository* repo, git_index* index,
                                                  CandidatesFor wanted = CandidatesFor::kStatus);

}  // namespace tarnwick::git
