#pragma once
// The writes of the working tree that git does in steps and no git command resumes, taken to
// a whole state once a kill ended their git part way.
//
// git's checkout of a commit, its merge, cherry-pick, revert and a stash's apply each work
// out the tree they are to give (a merge of `theirs` into what the index holds, from
// `base`), write the working files that change, then put the new index in place, and only
// then move HEAD (or note a conflict for --continue and --abort; a pop drops its entry).
// Ended between, git leaves HEAD as before and the files (and perhaps the index) part way,
// with nothing of git's own to resume or undo it. The write is undone to the index's tree as
// the run began (`ours`, in the record): every path where the merge's tree differs from it
// and the working tree holds the merge's version (or the start of it, cut short, or no file
// where the merge has none), or the index holds the merge's and the file is as it was, goes
// back to `ours` in the index and the file. Nothing else is touched, so nothing of the
// user's is lost, and git's own resumable states (a conflict, a rebase) are left to it.
//
// So a stash's pop ended before it dropped its entry comes back as a pop not made: the entry
// stands and the tree is as before; once the drop has begun (the entry gone from the list),
// the pop is taken to its end (stash_drop_finish.h) and its applied changes stay.
//
// A hard reset is finished instead: the user asked for the files to be replaced, and what
// git had replaced is gone, so the run's end is the only whole state left.
#include <git2.h>

#include <string>

namespace tarnwick::git {

// A run of a merge into the index, as its record holds it (hex, "" for none).
struct TreeMergeRun {
  std::string head, stash;  // HEAD and the newest stash entry as the run began
  std::string base;         // the merge's base commit ("": the empty tree)
  std::string theirs;       // the commit merged
  std::string ours;         // the index's tree as the run began
};

// Puts back what the merge had written, when HEAD and the newest stash entry listed are
// still as the run began and git is in none of its resumable states. Answers false when a git run it
// needs fails (the caller keeps its record for the next time); true when done, or when
// there is nothing to put back.
bool undo_tree_merge(git_repository* repo, const TreeMergeRun& run);

// Runs the hard reset from `head` to `target` to its end when HEAD is still `head`. Answers
// as undo_tree_merge.
bool finish_hard_reset(git_repository* repo, const std::string& head, const std::string& target);

}  // namespace tarnwick::git
