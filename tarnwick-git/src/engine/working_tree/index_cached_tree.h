#pragma once
// The tree the index file says its whole list of entries makes (git's cached tree, the
// "TREE" extension). git writes it whole on a commit or a checkout, and drops a folder's
// record, and every record above it, as soon as an entry below it changes; a valid record of
// the top folder naming HEAD's tree therefore says the index and HEAD hold the same files,
// and git's own status trusts it to skip HEAD's trees. Reading those trees instead (a
// thousand of them in a tree of 100,000 files) costs a status tens of milliseconds and keeps
// some ten megabytes of them in libgit2's object cache.
#include <git2.h>

#include <optional>
#include <string_view>

namespace tarnwick::git {

struct CachedTree {
  git_oid tree{};
  long long entries = 0;  // the entries the tree was made of
};

// The top record of the cached tree in an index file's bytes, when the file is whole (its
// header, entries and extensions in bounds) and the record is valid; none otherwise.
std::optional<CachedTree> cached_top_tree(std::string_view file);

// The same for the file `index` was read from, when its bytes are still the ones libgit2
// read (their checksum is the one libgit2 holds).
std::optional<CachedTree> index_cached_top_tree(git_index* index);

// Whether the index holds exactly HEAD's tree `head_tree` by its cached tree: every entry at
// stage 0, none only intended to be added (git leaves those out of the cached tree), and
// the top record valid, naming that tree, made of all the entries.
bool index_matches_tree_by_cache(git_index* index, const git_oid& head_tree);

}  // namespace tarnwick::git
