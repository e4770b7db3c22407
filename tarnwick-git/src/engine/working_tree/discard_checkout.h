#pragma once
// The checkout of a discard: HEAD's version of its tracked paths written through libgit2
// over a temporary index of those entries alone, with the files no filter changes written
// straight from the object store (discard_writes.h).
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/working_tree/discard_plan.h"
#include "engine/write_safety/set_aside.h"

namespace tarnwick::git {

// Writes HEAD's version of the entries into the working tree, and answers them as index
// entries with the written files' stat data (the repository's index is left as it is). The
// checkout runs over an index of these entries alone, as target and baseline both, so that
// it writes them and nothing else (a path list would be read as patterns, which cannot name
// every file git can hold). Attribute files of the index that are missing from the working
// tree (`attributes`) go into that index too: git's checkout finds attributes in the
// working tree's files first, then the index's, and so does this one; the caller removes
// them again once the checkout is done. Each file written is noted in `aside` as it lands.
// A file that no filter changes, where nothing stands on disk, is written from the object
// store after the checkout instead (a large one streamed: libgit2 would hold it whole in
// memory), and its entry joins the answer with the stat data of the file written.
Result<IndexHandle, GitError> check_out_entries(git_repository* repo, git_index* own,
                                                const std::optional<std::string>& workdir,
                                                const std::vector<const HeadEntry*>& entries,
                                                const std::vector<git_index_entry>& attributes, SetAside* aside);

}  // namespace tarnwick::git
