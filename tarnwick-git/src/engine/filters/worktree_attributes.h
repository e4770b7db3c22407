#pragma once
// Attributes as git add and git status read them: from the working tree's .gitattributes
// where one exists, and from the index's only where the disk has none.
//
// libgit2 1.5 reads both where both exist (the working tree's rules first), so a rule that
// the user removed from a .gitattributes on disk, not yet staged, still applied through the
// index's copy. These helpers find the index's attribute files that a different file on
// disk overrides ("shadowed") and keep them from libgit2 while it filters: a stage takes
// them out of its index for the while of the adds; a status hashes again, with them out of
// sight, the files whose attributes they could change.
#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/records.h"

namespace tarnwick::git {

// One index entry, with the path it names held by it.
struct HeldEntry {
  std::string path;
  git_index_entry entry{};
  git_index_entry get() const {
    git_index_entry e = entry;
    e.path = path.c_str();
    return e;
  }
};

// The stage-0 .gitattributes entries of `index` whose file in `workdir` (with its closing
// '/') is a regular file of other bytes.
std::vector<HeldEntry> shadowed_attribute_files(git_index* index, const std::string& workdir);

// For a stage: the shadowed entries the call covers (`covered`) are staged first, as git add
// would stage them; the others leave the index while the object lives, and come back when
// restore() is called (a dropped object without restore() leaves them out: the caller's
// index is then not written).
class WorktreeAttributesForStage {
 public:
  static Result<WorktreeAttributesForStage, GitError> begin(git_index* index, const std::optional<std::string>& workdir,
                                                            const std::function<bool(const std::string&)>& covered);
  Result<Unit, GitError> restore();

 private:
  git_index* index_ = nullptr;
  std::vector<HeldEntry> out_;
};

// For a diff of the index with the working tree: while the object lives, the repository's
// index (which libgit2 reads attributes from) holds only the attribute files that no other
// file on disk overrides; index() is the repository's own, for the diff to compare with.
// Nothing changes where no attribute file is shadowed.
class WorktreeAttributesForDiff {
 public:
  // `needed` false (a diff that filters nothing): nothing changes.
  static Result<WorktreeAttributesForDiff, GitError> begin(git_repository* repo, bool needed = true);
  WorktreeAttributesForDiff(WorktreeAttributesForDiff&&) noexcept;
  WorktreeAttributesForDiff& operator=(WorktreeAttributesForDiff&&) = delete;
  ~WorktreeAttributesForDiff();
  git_index* index() const { return own_; }  // none: the repository's, as it is

 private:
  WorktreeAttributesForDiff() = default;
  git_repository* repo_ = nullptr;
  git_index* own_ = nullptr;    // a reference of ours, while set aside
  git_index* small_ = nullptr;  // a reference of ours
};

// For a status: the working-tree side of `entries` corrected for the files below a shadowed
// attribute file, each hashed again with the attributes git would read; `candidates` (none:
// every file) are the paths whose stat data did not vouch for them.
Result<Unit, GitError> correct_for_worktree_attributes(git_repository* repo, git_index* index,
                                                       const std::vector<std::string>* candidates,
                                                       std::vector<StatusEntry>& entries);

}  // namespace tarnwick::git
