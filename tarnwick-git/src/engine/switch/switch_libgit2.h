#pragma once
// libgit2's part of the branch switch: its dry run, which judges the local changes in the
// way, and its checkout of the files the switch does not write itself (filtered files,
// links, what a folder stands in the way of, every file when an attribute file changes),
// on an index of the target's attribute files lent for the checkout where the switch
// changes one.
#include <git2.h>

#include <set>
#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/switch/switch_plan.h"
#include "engine/write_safety/set_aside.h"

namespace tarnwick::git {

// libgit2's dry run of the checkout of `target` (from `from` to `to`) over the paths the
// plan changes, the files already gone taken as new. Each path it finds a conflict at goes
// into `conflicts`; any other failure is answered.
Result<Unit, GitError> judge_by_libgit2(git_repository* repo, git_object* target, git_tree* from, git_tree* to,
                                        const std::vector<std::string>& off_disk, bool plain_links,
                                        const std::string& root, const Plan& plan, std::set<std::string>& conflicts);

// libgit2's checkout of `target` over `paths`, once the paths `freed` stand free (set aside
// or gone already), never over something, each file noted in `aside` as it lands. Where the
// switch changes an attribute file (`attributes_judged` false), it runs on a lent index of the
// target's attribute files, and what it wrote goes into `index` after. Answers why it could
// not start (then nothing is written); once it ran, its outcome is `checked_out`.
Result<Unit, GitError> checkout_by_libgit2(git_repository* repo, git_object* target, git_tree* from, git_tree* to,
                                           const std::vector<std::string>& off_disk, bool plain_links,
                                           const std::string& root, const std::vector<std::string>& freed,
                                           StrArray& paths, bool attributes_judged, git_index* index, SetAside& aside,
                                           Result<Unit, GitError>& checked_out);

}  // namespace tarnwick::git
