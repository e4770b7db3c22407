#pragma once
// The files the branch switch writes itself, straight from the object store, and the files
// it need not set aside because the object store holds their bytes exactly; libgit2's
// checkout writes the rest (switch_libgit2.h).
#include <git2.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/switch/switch_plan.h"
#include "engine/write_safety/set_aside.h"

namespace tarnwick::git {

// Whether the switch can tell which of its files no filter changes: not when it changes an
// attribute file (which attributes apply then depends on the order of the writes); and
// whether none can apply to any of its paths, so that no file needs its own look-up.
struct Filters {
  bool judged = false;      // false: every file is taken as filtered (an attribute file changes)
  bool unfiltered = false;  // no filter can apply to any path of the switch
};
Filters judge_filters(git_repository* repo, git_index* index, const std::string& root, const Plan& plan);

// The files set aside that need not move: files whose bytes the object store holds exactly,
// which the record notes by object id and permissions instead (see set_aside.h). That is a
// regular file of one link that no filter changes, clean by its index entry's stat data (as
// git's status trusts it, and not racily: written before the index was) and holding the old
// tree's or the target's object, which the object store has. Anything else moves.
void rebuild_instead(Plan& plan, git_repository* repo, git_index* index, git_odb* odb, const Filters& filters,
                     const struct stat* index_st);

// The files the switch writes itself, straight from the object store: regular files that no
// filter changes, where nothing will stand once the paths in the way are set aside. libgit2's
// checkout, which writes the rest (filtered files, links, what a folder stands in the way
// of), looks up each file's attributes three times, each look-up resolving the file's whole
// path link by link, and walks every folder that holds a file it writes. When the switch
// changes an attribute file, libgit2 writes everything.
struct Direct {
  const Plan::Write* write;
  std::size_t size;
};
std::vector<Direct> direct_writes(git_repository* repo, git_odb* odb, const Plan& plan, const Filters& filters);

// Writes the files of `direct` from `odb` where nothing stands, as new files, each noted in
// `aside` as it lands and given its index entry (with its stat data) in `index`; the first
// that fails stops the writes and is answered.
Result<Unit, GitError> write_direct(const std::vector<Direct>& direct, git_odb* odb, const std::string& root,
                                    SetAside& aside, git_index* index);

}  // namespace tarnwick::git
