#pragma once
// What a branch switch keeps in its set-aside record beside the files it moved out of the
// way, and what becomes of a switch whose owner was killed.
//
// A switch moves aside every file it replaces or removes (or, for a clean file the object
// store holds exactly, notes its object and removes it), writes the target's files, writes
// the new index beside the index, creates the local branch of a remote-tracking one, and
// prepares HEAD's new text under HEAD's lock; the new index then takes the index's place
// (the moment the switch is done), HEAD takes its new text and the lock goes. Killed
// before the index is in place, the switch is undone by the next recovery (recovery.h): its
// files come back, the branch it created goes, and HEAD, never moved, stays. Killed after,
// it is finished: everything on disk and in the index is the target's already, and only
// HEAD is left to move (and only when it still names where the switch began).
#include <git2.h>

#include <optional>
#include <string>

#include "engine/write_safety/recovery.h"

namespace tarnwick::git {

struct SwitchNote {
  static constexpr const char* kName = "switch";
  std::string head_before;  // HEAD's file as the switch found it
  std::string head_after;   // HEAD's file the switch writes
  std::string created;      // the branch it creates ("refs/heads/<name>"), if one
  std::string created_id;   // that branch's commit (hex)
  std::string index;        // the new index's checksum, once it stands beside the index

  std::string encode() const;
  static std::optional<SwitchNote> decode(const std::string& bytes);
};

// Removes the branch a switch created (and its upstream setting), as long as it is still at
// the commit the switch made it at and HEAD does not name it.
void remove_created_branch(git_repository* repo, const SwitchNote& note);

// The recovery of switches left by owners that no longer run (recovery.h).
LeftWrite left_switch(git_repository* repo);

}  // namespace tarnwick::git
