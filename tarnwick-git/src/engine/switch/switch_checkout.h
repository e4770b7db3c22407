#pragma once
// The working tree, the index and HEAD of a branch switch, moved together: either all of
// them reach the target, or all of them stay as they were, whether the switch fails
// part-way (a missing object, a failing filter, something found in the way late) or is
// killed (the recovery at the next open or write finishes or undoes it, see
// write_safety/recovery.h).
// Its jobs are in files of their own: the plan (switch_plan.h), git's judgement of the index
// and of the files in the way (switch_judgement.h), the files it writes itself
// (switch_writes.h), and libgit2's checkout of the rest (switch_libgit2.h).
#include <git2.h>

#include <string>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

struct SwitchTarget {
  git_object* tree_ish = nullptr;   // what is checked out
  const git_oid* commit = nullptr;  // the commit HEAD comes to
  std::string head_after;           // HEAD's new text ("ref: refs/heads/<b>\n" or "<id>\n")
  std::string reflog;               // HEAD's reflog line ("checkout: moving from A to B")
  std::string label;                // the target as the user named it, for messages
  // A local branch the switch creates for a remote-tracking one, at `commit`, tracking
  // `upstream` (none when empty): its remote and the remote's branch, as git sets them.
  std::string created;  // "refs/heads/<name>"
  std::string upstream;  // "origin/<name>"
  std::string upstream_remote;
  std::string upstream_merge;  // "refs/heads/<name>" of the remote
};

// Switches the working tree, the index and HEAD to `target`.
// Nothing is touched until the whole switch is judged, as git's switch judges it. A local
// change in the way refuses it; so does a path staged as neither side has it. A path
// staged as the target has it stays as it is, on disk too. Carried changes stay.
// A file is replaced or removed only once it is proved clean, so no edit is lost.
// Each such file is noted in a record first, so that a failure or a kill can put it back.
// A clean file the object store holds exactly is noted by its object; any other is set
// aside as it is.
// The index and HEAD move after the files, so HEAD never names a tree that is not on disk.
// Submodule pointers move in the index too, so the next commit keeps the target's.
// `head_before` is HEAD's text as the caller found it. Should another program move HEAD
// meanwhile, the switch is undone: that program's move stands.
Result<Unit, GitError> switch_to(git_repository* repo, const SwitchTarget& target, const std::string& head_before);

}  // namespace tarnwick::git
