#pragma once
// The unstaged diffs of tracked files that nothing but their bytes decide, made by the engine
// instead of by libgit2's diff of the index with the working tree.
//
// libgit2 hashes each such file through its filters to find it modified, then reads it again
// through them to make its patch, beside the blob; each time it looks the file's attributes
// up once per filter and once per side's diff driver, each look-up resolving the file's
// whole path, link by link. Where no filter and no attribute can apply to any of the files,
// each is read here once, hashed only when its size does not already tell, its blob read
// only when it differs, and its patch made from the two buffers (libgit2 then looks no
// attribute up); the files are shared out in order among a few threads, each reading blobs
// through a repository handle of its own, and the answers joined in order.
#include <git2.h>

#include <string>
#include <vector>

#include "engine/filters/filter_clean_memo.h"
#include "tarnwick/git/records.h"

namespace tarnwick::git {

struct UnfilteredDiff {
  std::string path;  // as the index names it
  FileDiff diff;
};

struct UnfilteredDiffs {
  std::vector<std::string> judged;       // the paths judged here, sorted: libgit2 need not look at them
  std::vector<UnfilteredDiff> modified;  // those of them modified, by path
};

// Of `restat` (sorted: regular files of real folders whose stat data changed, as the pass
// over the tree found them), the stage-0 files whose content alone decides their diff:
// regular on disk and in the index with the same mode, not marked assume-unchanged,
// skip-worktree or intent-to-add; and only where no filter or attribute can apply to any of
// them (blob_stream.h) and the stat settings are the defaults (core.trustCtime,
// core.ignoreStat), so that libgit2 too would read every one whose bytes changed. A file
// modified here gets its FileDiff with `opts`' context and flags; a file that changes while
// it is read, or that cannot be read here whole (a large one, a blob the object store lacks),
// is left to libgit2. Nothing is taken when the settings or attributes forbid it. A file
// found clean is kept as such under `rules`, the pass's.
UnfilteredDiffs diff_unfiltered_files(git_repository* repo, git_index* index, const std::vector<std::string>& restat,
                                      const git_diff_options& opts, const CleanRules& rules);

}  // namespace tarnwick::git
