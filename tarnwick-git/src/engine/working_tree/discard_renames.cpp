/*
 * Extends a call's paths so that naming the old side of a staged rename also takes the new side.
 * Each path passes through unchanged, and cheap look-ups in the index and HEAD's tree decide
 * whether it could be an old side at all. Only then is the rename list built from a status, once
 * per call, and a failure there fails the whole call.
 */
#include "engine/working_tree/discard_renames.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"

namespace tarnwick::git {
namespace {

// The paths that staged renames moved, each old path with its new one, as the status lists
// them (under the old path, HEAD's side against the index).
Result<std::unordered_map<std::string, std::string>, GitError> staged_renames(git_repository* repo) {
  git_status_options opts;
  TRY(check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION)));
  // Compares HEAD with the index alone, so the working tree is not scanned.
  opts.show = GIT_STATUS_SHOW_INDEX_ONLY;
  opts.flags = GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  git_status_list* raw_list = nullptr;
  TRY(check(git_status_list_new(&raw_list, repo, &opts)));
  StatusListHandle list(raw_list);
  std::unordered_map<std::string, std::string> out;
  for (std::size_t i = 0, n = git_status_list_entrycount(raw_list); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(raw_list, i);
    if (!e || !(e->status & GIT_STATUS_INDEX_RENAMED) || !e->head_to_index) continue;
    const git_diff_delta* d = e->head_to_index;
    // Copied into strings, because the delta's paths belong to the list and go when its handle
    // frees it.
    if (d->old_file.path && d->new_file.path) out.emplace(d->old_file.path, d->new_file.path);
  }
  return out;
}

}  // namespace

Result<Paths, GitError> with_renamed_partners(git_repository* repo, git_tree* tree, git_index* index,
                                              const Paths& paths) {
  std::optional<std::unordered_map<std::string, std::string>> renames;  // read when first needed
  Paths out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    out.push_back(path);
    auto git_path = to_git_path(path);
    // A path still in the index at stage 0 has not been moved away, so it needs no rename look-up.
    if (!tree || !index || !git_path.ok() || git_path->empty() || git_index_get_bypath(index, git_path->c_str(), 0))
      continue;
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree, git_path->c_str()) != 0) {
      git_error_clear();
      continue;
    }
    const TreeEntryHandle entry(raw_entry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    if (!renames) {
      TRY_ASSIGN(renames, staged_renames(repo));
    }
    // Duplicates are not removed: with a renamed to b, a call naming a and b gives a, b, b.
    if (auto moved = renames->find(*git_path); moved != renames->end()) out.push_back(moved->second);
  }
  return out;
}

}  // namespace tarnwick::git
