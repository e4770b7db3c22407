#pragma once
// Recovery after a kill: what a write of ours killed half-way left in the repository's git
// folder is put back or taken to its end, before anything else looks at the repository's
// state. Nothing here writes of its own accord; it undoes or finishes writes that did not end:
//
// - a discard's record of the files it set aside (set_aside.h): the files come back, only
//   what the discard itself wrote goes;
// - a branch switch's record (switch_record.h): undone when killed before its new index was
//   in place, finished (HEAD moves) when killed after;
// - the lock files of owners of ours that no longer run (index, HEAD, configuration), and the
//   temporary files a kill leaves beside them (a new index, a ref's new content).
//
// It runs where the repository is opened (recover_left_behind) and at the start of every
// write of the working tree or the index (take_index_for_write), so that no write starts from
// what a dead one left half done. Records and locks of programs that still run are left alone.
#include <git2.h>

#include <functional>
#include <string>

#include "engine/write_safety/index_lock.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// A kind of write whose record holds a note of its own (SetAside::keep_note) and which,
// killed past some point, is taken to its end rather than undone. Of a record its dead
// owner left with that note, `finish` is asked first: kFinished when it finished the write
// (the record then goes with what it kept, nothing put back), kLeave when it can do
// neither now (the record stays); otherwise the record is undone, and `undone` is told
// once its files are back, to undo the rest of the write.
struct LeftWrite {
  std::string note;
  enum class Outcome { kUndo, kFinished, kLeave };  // kLeave: the record stays for the next recovery
  std::function<Outcome(const std::string& bytes)> finish;
  std::function<void(const std::string& bytes)> undone;
};

// Puts back what killed writes left; `held` is git's lock on the index, taken by the caller:
// nothing moves in a working tree without it. A record whose files cannot be read (a named
// pipe, a link or anything but a regular file at one's place, or one too large) stays as
// it is, and the refusal naming that file is answered.
Result<Unit, GitError> recover_left_writes(git_repository* repo, const LockedIndex& held);

// git's lock on the index for a write, with what killed writes left put back first; a
// refusal of the recovery refuses the write, before anything is written.
Result<LockedIndex, GitError> take_index_for_write(git_repository* repo);

// At the open of a repository: a cheap look for anything a killed write left; when there is
// something, the lock is taken and it is put back. With the lock held by another, nothing is
// done: the next write does it.
void recover_left_behind(git_repository* repo);

}  // namespace tarnwick::git
