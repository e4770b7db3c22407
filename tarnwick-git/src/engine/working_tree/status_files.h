#pragma once
// A status's look at the tracked files whose stat data no longer vouch for them, before
// libgit2's.
//
// libgit2 reads a file that a filter changes whole into memory, and filters and hashes it
// there (a 300 MB git-lfs file costs 300 MB, and more with a kept answer). git streams the
// file through the driver, as this does: each such file past a few MiB goes from the disk to
// its filters in pieces, and only their answer is kept and hashed; a file without filters is
// hashed in pieces too. Every file is read through the one it opened (worktree_hash.h). A file found equal to its index entry is kept as such by its stat data
// (filter_clean_memo.h), so that the next status's pass over the tree (worktree_scan.h)
// leaves it out without reading it, as git's refreshed index does.
#include <git2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filters/filter_clean_memo.h"

namespace tarnwick::git {

// Whether only libgit2 judges the entry's working-tree side: not a regular file in the index,
// or one git looks at otherwise (assume-unchanged, intent-to-add) or not at all
// (skip-worktree).
bool judged_by_libgit2(const git_index_entry& e);

// Whether a file of `size` bytes is modified against the entry by its size alone, as git
// and libgit2 take it whatever the file's filters would make of it (the index keeps the
// size of the file on disk): the index keeps the low 32 bits of the size, and a size of 0
// there is git's mark of an entry to look at again, not a size.
bool other_size_than_entry(const git_index_entry& e, std::uint64_t size);

struct FileVerdicts {
  std::vector<std::string> judged;    // the paths judged here, sorted: libgit2 need not look at them
  std::vector<std::string> modified;  // those of them modified in the working tree, sorted
};

// Judges, among `candidates` (sorted: regular files of real folders, whose stat data
// changed, as the pass over the tree found them), the stage-0 files whose working-tree side alone is in
// question (none of `staged`, sorted, the paths where the index differs from HEAD): regular
// on disk and in the index with the same mode, not marked assume-unchanged, skip-worktree or
// intent-to-add, with valid UTF-8 names and no attribute file of other bytes on disk above
// them. A file whose size is not its entry's is modified without a read; only the others
// are read, and their filters looked up only where some filter can apply. A file that
// cannot be judged here (a filter fails, the file changes while it is read) is left to
// libgit2. A file found clean is kept as such under `rules`, the pass's. Runs the drivers of
// the caller's FilterScope, on the calling thread; the files no filter can reach (told by
// their attribute files' text, filter_reach.h) are read and hashed on helper threads.
// `stamps`, when given, holds the stat data the pass found for each of `candidates`; else
// each file is looked at first.
FileVerdicts judge_tracked_files(git_repository* repo, git_index* index, const std::vector<std::string>& candidates,
                                 const std::vector<std::string>& staged, const CleanRules& rules,
                                 const std::vector<FileStamp>& stamps = {});

}  // namespace tarnwick::git
