#pragma once
// The branch switch's plan, made before anything is touched: which paths it changes, what
// it sets aside, creates or writes itself, and what refuses it (a staged state that is
// neither side's, a file it cannot prove clean, something that is not a folder where the
// target needs one).
#include <git2.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/set_aside.h"

namespace tarnwick::git {

// What the switch changes on disk, as entries of its record: each file, link or special file
// at a path the target changes or removes is set aside; each path the target writes where
// nothing stands is created, with the folders it needs.
struct Plan {
  struct Write {
    std::string path;
    git_oid id;
    git_filemode_t mode;
  };
  std::vector<SetAside::Entry> entries;
  std::vector<std::string> moved;    // the paths set aside, which the checkout then finds free
  std::vector<std::string> dropped;  // of those, the ones the target does not have
  std::vector<std::string> changed;  // every path the target changes, the checkout's only ones
  std::vector<Write> free;           // the files the target has where nothing will stand
  // The regular files among those set aside, as lstat found them, with what the old tree has there.
  struct Moved {
    std::size_t entry;
    struct stat st;
    git_oid old_id;
  };
  std::vector<Moved> regular;
  // Whether the looks at the changed paths show nothing of the user's in the way: every file
  // the switch replaces or removes clean by its index entry, which names the old tree's
  // object, and nothing on disk or in the index where it writes a new file or its folders.
  // libgit2's safe checkout then finds no conflict; otherwise it judges.
  bool nothing_in_the_way = true;
  // The paths whose staged state is neither the old tree's nor the target's, which git's
  // switch refuses for (libgit2 compares the target with the working tree alone, and would
  // overwrite the staged entry where the file on disk is missing or the old one).
  std::vector<std::string> staged;
  // Each non-folder standing on disk where the target needs a folder, which the switch does
  // not set aside itself, with the first file the target has below it.
  struct Blocked {
    std::string folder;
    std::string file;
  };
  std::vector<Blocked> blocked;
  // The files in the way whose local change the switch cannot prove clean: their stat data
  // does not vouch for them and their content is not the index's (git's switch refuses
  // them, where libgit2 may trust a file by its size and modification time alone). With
  // them, any untracked file where the target removes a file of the old tree.
  std::vector<std::string> unproven;
  // The files in the way that the switch would have to read to prove them clean, past
  // kLargestProved bytes: refused before any of them is read (libgit2's dry run would read
  // each whole again), in words of our own, since the page's offer to stash or discard the
  // changes and switch again would have to read them too.
  static constexpr off_t kLargestProved = off_t(256) << 20;
  std::vector<std::string> too_large;
  // The paths whose file is already gone from the disk, the index holding them as the old
  // tree does: git's switch writes the target's file there, or drops the entry. libgit2
  // would count each as a conflict, so it finds them free as it finds the paths set aside.
  std::vector<std::string> missing;
  // The submodules' pointers the switch moves in the index (libgit2 does not), each to the
  // target's commit, or out of the index where the target has none; the folder of one the
  // target adds is made where nothing stands (a kFolder entry of the record).
  struct Gitlink {
    std::string path;
    std::optional<git_oid> id;
    bool make_folder = false;
  };
  std::vector<Gitlink> gitlinks;
  // The paths whose skip-worktree bit stays on the target's entry, as git keeps it.
  std::vector<std::string> skip_kept;
};

// Plans the switch from `from` to `to` in the working tree at `root`, with the paths a sparse
// checkout leaves off the disk (`off_disk`), the index as the lock holds it and its lstat
// data (none when it could not be read: then no file is trusted by its stat data), and
// whether links are written as plain files.
Result<Plan, GitError> plan_switch(git_repository* repo, const std::string& root, git_tree* from, git_tree* to,
                                   const std::vector<std::string>& off_disk, git_index* index,
                                   const struct stat* index_st, bool plain_links);

// Sets or removes the entry the tree has at `path`, in the index or in its changed copy.
Result<Unit, GitError> take_from_tree(git_index* index, git_tree* tree, const std::string& path, bool skip_worktree);

// Whether links are written as plain files holding their target (core.symlinks false).
// As libgit2 reads it, which checks the links out by the same setting.
bool symlinks_off(git_repository* repo);

}  // namespace tarnwick::git
