#pragma once
// A stash push whose git was ended after it had stored the entry, taken to its end.
//
// git's stash push stores the entry (the index, the working tree's tracked files and the
// untracked ones, each as a commit), then removes the untracked files it stored and puts the
// tracked ones and the index back to HEAD. Ended between, the working tree is part way back:
// some files still edited, some removed, some put back. The edits are all in the entry, so
// the push is finished rather than undone (undoing would have to apply the entry over what
// is there, and drop it): every path git would still have put back whose file holds nothing
// but what HEAD or the entry holds (or is gone) is put back to HEAD, index and file; every
// untracked file the entry holds as it stands goes. A file that holds anything else was
// changed by someone after the kill, and stays as it is, with its index entry.
#include <git2.h>

#include <string>

namespace tarnwick::git {

// Finishes the push that began at HEAD `head` with `stash_before` the newest entry then (hex,
// "" for none), when its entry stands (the newest entry is new, made on that HEAD, and HEAD
// has not moved). Answers false when a git run it needs fails (the caller keeps its record
// for the next time); true when finished, or when there is nothing to finish.
bool finish_stash_push(git_repository* repo, const std::string& head, const std::string& stash_before);

}  // namespace tarnwick::git
