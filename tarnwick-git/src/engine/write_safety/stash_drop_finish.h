#pragma once
// A stash entry's drop whose git was ended between its two steps, taken to its end.
//
// git drops an entry by rewriting the stash's log without it, then moving "refs/stash" to
// the log's new newest entry (or removing it, with no entry left). Ended between, the list
// of entries (the log) no longer holds the entry while the ref still names it: the list and
// every command on it disagree with the ref. Nothing of the entry's is needed any more (a
// pop had applied it before it dropped it), so the drop is finished.
#include <git2.h>

#include <string>

namespace tarnwick::git {

// The newest entry of the stash's list (its log), hex; "" for none.
std::string newest_listed_stash(git_repository* repo);

// Finishes the drop when "refs/stash" still names `stash_before` (hex, the newest entry as
// the run began) and the list no longer does. Answers false when the ref could not be
// moved (the caller keeps its record for the next time); true when done, or when there is
// nothing to finish.
bool finish_stash_drop(git_repository* repo, const std::string& stash_before);

}  // namespace tarnwick::git
