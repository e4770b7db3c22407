#pragma once
// The files of HEAD's that a discard writes itself, straight from the object store, where
// nothing stands on disk and no filter changes them; libgit2's checkout writes the rest
// (discard_checkout.h).
#include <git2.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/working_tree/discard_plan.h"
#include "engine/write_safety/set_aside.h"

namespace tarnwick::git {

// One file the discard writes itself, with its size.
struct DirectFile {
  const HeadEntry* entry;
  std::size_t size;
};

// The filters of each file are judged with every attribute file the checkout sees in
// place, as the checkout judges them. A regular file that no filter changes, where nothing
// stands on disk, is written here from the object store (a large one streamed) instead of
// by libgit2's checkout, which walks every folder holding a file it writes and looks up
// the attributes of each file three times, each look-up resolving the file's whole path
// link by link; the look-ups too are left out when no filter can apply to any file
// (never when attribute files of the index join the checkout: `attributes_added`).
// libgit2 writes the rest (filtered files, attribute files, links, submodules, what stands
// in the way).
std::vector<DirectFile> direct_files(git_repository* repo, git_index* own, git_odb* odb, const std::string& workdir,
                                     const std::vector<const HeadEntry*>& entries, bool attributes_added);

// Writes the files of `direct` from `odb` into the working tree, each noted in `aside` (when
// there is one) as it lands and given its index entry, with the stat data of the file
// written, in `index`; the first that fails stops the writes and is answered.
Result<Unit, GitError> write_direct_files(const std::vector<DirectFile>& direct, git_odb* odb,
                                          const std::string& workdir, git_index* index, SetAside* aside);

}  // namespace tarnwick::git
