#pragma once
// The page's record of one commit, shared by the log and the branch comparison.
#include "engine/foundation/libgit2.h"
#include "engine/history/history.h"
#include "tarnwick/git/records.h"

namespace tarnwick::git {

// Its texts converted from the commit's encoding; a merge by the parents `history` gives it.
CommitInfo build_commit_info(const git_commit* commit, const History& history);

}  // namespace tarnwick::git
