#pragma once
// A discard's plan, made before anything on disk or in the index moves: each path of the
// call with what HEAD has there, whatever its checkout would destroy that the call does
// not name, and the entries of the record that its checkout needs set aside or creates.
#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/write_safety/set_aside.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// What stands on disk at a path (on_disk), each path looked at once: the checks and the
// plan of a call, made before anything of it moves, ask about the same paths and folders
// again and again.
class OnDiskCache {
 public:
  OnDisk operator()(const std::string& full) {
    auto [at, fresh] = seen_.try_emplace(full, OnDisk::kNothing);
    if (fresh) at->second = on_disk(full);
    return at->second;
  }

 private:
  std::unordered_map<std::string, OnDisk> seen_;
};

// One entry of HEAD's tree the checkout writes.
struct HeadEntry {
  std::string path;
  git_oid id;
  git_filemode_t mode;
};

// One path of the call, with what its discard needs.
struct Item {
  std::string path;  // as libgit2 takes it
  std::string full;  // on disk; empty without a working tree
  bool tracked = false;
  std::vector<HeadEntry> entries;          // what HEAD has at the path (every file below a folder)
  std::vector<HeadEntry> skipping;         // HEAD's entries the index marks skip-worktree (never on disk)
  std::vector<std::size_t> relies_on;      // positions of the call whose removal the checkout needs
  std::vector<std::size_t> aside;          // the record's entries its checkout needs out of the way
  bool skipped = false;

  // A tracked path whose every entry is skip-worktree: nothing of it is on disk for git, so
  // nothing there is set aside or written.
  bool leaves_disk() const { return tracked && entries.empty(); }
};

// The paths of the call by position (the first one when a path is named twice).
using Named = std::unordered_map<std::string, std::size_t>;

// The refusal of a tracked path whose checkout would destroy `blocker`, which the call
// does not name.
GitError in_the_way(const std::string& path, const std::string& blocker);

// Whatever the checkout would destroy to write `entry` (a path of HEAD's tree): a file or
// link at one of its folders below the first `from` bytes, or the files inside a folder
// standing at the entry itself. What the call names itself is removed before the checkout
// and noted in `relies_on`; the first thing it does not name is answered.
std::optional<std::string> unnamed_in_the_way(const std::string& root, const HeadEntry& entry, std::size_t from,
                                              const Named& named, std::vector<std::size_t>& relies_on,
                                              OnDiskCache& look);

// HEAD's entries at a tracked path: the path itself, or every file and submodule below a folder.
Result<std::vector<HeadEntry>, GitError> head_entries(git_tree* tree, const git_tree_entry* at, const std::string& path);

// What the checkout of a tracked path overwrites (set aside: a file, link or special file
// at one of its entries, or at the path itself where HEAD has a folder) and what it creates,
// as entries of the record; a path another path of the call planned already is shared.
void plan_record(const std::string& root, Item& it, std::vector<SetAside::Entry>& entries,
                 std::unordered_map<std::string, std::size_t>& planned, OnDiskCache& look);

// Plans a file that the checkout needs on disk only while it runs (an attribute file of the
// index that is missing from the disk), and the folders it needs, as entries of the record.
// Answers the positions of those entries in the record, deepest last; none when the path
// is planned already.
std::vector<std::size_t> plan_checkout_only(const std::string& root, const std::string& path, const git_oid& id,
                                           std::vector<SetAside::Entry>& entries,
                                           std::unordered_map<std::string, std::size_t>& planned, OnDiskCache& look);

}  // namespace tarnwick::git
