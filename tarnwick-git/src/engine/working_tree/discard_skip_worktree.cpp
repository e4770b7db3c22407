/*
 * Separates HEAD's entries that the index marks skip-worktree from those the checkout writes, and
 * restores such an entry in the index alone. Both functions judge by the stage 0 index entry, and
 * the change is made in memory, so the caller still has to write the index.
 */
#include "engine/working_tree/discard_skip_worktree.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

void keep_skip_worktree(git_index* index, Item& item) {
  if (!index) return;
  auto skips = [&](const HeadEntry& e) {
    const git_index_entry* in = git_index_get_bypath(index, e.path.c_str(), 0);
    return in && (in->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
  };
  auto first = std::stable_partition(item.entries.begin(), item.entries.end(),
                                     [&](const HeadEntry& e) { return !skips(e); });
  // The tail has to be moved out before the erase below destroys it; the stable partition keeps
  // both lists in their order.
  item.skipping.assign(std::make_move_iterator(first), std::make_move_iterator(item.entries.end()));
  item.entries.erase(first, item.entries.end());
}

Result<bool, GitError> reset_skipping(git_index* index, const HeadEntry& head) {
  const git_index_entry* now = git_index_get_bypath(index, head.path.c_str(), 0);
  if (!now || (now->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0) return false;
  // The mode counts too, so a staged change of the executable bit alone is also reset.
  if (git_oid_equal(&now->id, &head.id) && now->mode == static_cast<std::uint32_t>(head.mode)) return false;
  git_index_entry entry{};
  entry.path = head.path.c_str();
  entry.id = head.id;
  entry.mode = head.mode;
  entry.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
  TRY(check(git_index_add(index, &entry)));
  return true;
}

}  // namespace tarnwick::git
