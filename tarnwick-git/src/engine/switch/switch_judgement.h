#pragma once
// How the branch switch judges, as git's switch does, what the index and the working tree
// hold at a path it changes: whether the index's entry is the old tree's or the target's,
// whether the index holds a conflict there, and whether a file it would replace or remove
// is clean (by its stat data where git trusts them, else by its content).
#include <git2.h>
#include <sys/stat.h>

#include <string>

namespace tarnwick::git {

// Whether the index's stage-0 entry `e` (none: the path is not staged) is the entry a tree
// has at the path, as git compares them: both missing, or the same object and mode.
bool same_entry(const git_index_entry* e, bool in_tree, const git_diff_file& file);

// Whether the index holds a conflict at `path` (an entry of stage 1, 2 or 3).
bool conflicted(git_index* index, const std::string& path);

// Whether the index entry `e` vouches for the file lstat found as `st` by its stat data, as
// git's status trusts it, and not racily (the file was written before the index was, whose
// lstat data is `index_st`): its size, inode, times and executable bit are the entry's.
bool clean_by_stat(const git_index_entry& e, const struct stat& st, const struct stat& index_st);

// Whether the file lstat found as `st` at `path` holds what the index entry `e` names,
// judged by its content as git judges a file whose stat data it does not trust. The file
// must be of the entry's kind, with its executable bit where core.fileMode counts it. A
// regular file is hashed as an add would store it, through its filters; a link by its
// target, or by its bytes where links are plain files. The file must not change while it
// is read. Anything that cannot be read or told is not clean.
bool clean_by_content(git_repository* repo, const std::string& root, const std::string& path,
                      const git_index_entry& e, const struct stat& st, bool plain_links, bool file_mode);

// Whether the ignore rules take `path` for ignored; a rule that cannot be read answers no.
bool ignored(git_repository* repo, const std::string& path);

}  // namespace tarnwick::git
