#pragma once
// The working tree, the index and HEAD of a branch switch, moved together: either all of
// them reach the target, or all of them stay as they were, whether the switch fails
// part-way (a missing object, a failing filter, something found in the way late) or is
// killed (the next take of the index finishes or undoes it, see switch_record.h).
#include <git2.h>

#include <string>

#include "engine/libgit2.h"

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

// Checks the target out with libgit2's safe strategy (local changes in the way refuse it
// before anything is touched, carried changes stay; a path staged as neither the old tree
// nor the target has it refuses it too, and one staged as the target has it stays as it
// is, on disk too, as git's switch judges the index), notes in a record every file it
// replaces or removes (a clean file the object store holds exactly by its object, any other
// set aside as it is), and moves the index and HEAD after the files. `head_before` is HEAD's
// text as the caller found it: should HEAD change meanwhile, the switch is undone.
Result<Unit, GitError> switch_to(git_repository* repo, const SwitchTarget& target, const std::string& head_before);

}  // namespace tarnwick::git
