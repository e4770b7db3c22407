/*
 * Works out which submodule checkouts have to follow a branch switch, then carries the moves out.
 * The judgement walks a fresh index for gitlinks the target moves or drops, then the target's own
 * registrations for ones it adds; a single refusal discards the list gathered so far. Carrying the
 * list out has no undo, so a condition that must refuse the switch belongs in the judgement.
 */
#include "engine/switch/switch_submodules.h"

#include "engine/foundation/libgit2.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/working_tree/submodule_worktree.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// The entry the tree has at `path`: its mode and id, none where it has nothing there.
std::optional<std::pair<git_filemode_t, git_oid>> entry_at(git_tree* tree, const std::string& path) {
  git_tree_entry* raw_entry = nullptr;
  // A path the tree lacks is an ordinary answer here, so libgit2's error is cleared lest a later
  // failure report it.
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  TreeEntryHandle there(raw_entry);
  // The id points into the entry, which the handle frees on return, so it is copied by value.
  return std::pair{git_tree_entry_filemode(there.get()), *git_tree_entry_id(there.get())};
}

GitError refusal(const char* key, const std::string& label, const std::string& path) {
  return GitError::Message{translate(key, {{"target", lossy_utf8(label)}, {"path", lossy_utf8(path)}})};
}

// A checked-out, active gitlink of the index at `path`, recorded at `recorded`, that the
// target moves to `to` or (none) drops.
Result<std::optional<SubmoduleMove>, GitError> judge_checked_out(git_repository* repo, const std::string& path,
                                                                 const git_oid& recorded,
                                                                 const std::optional<git_oid>& to,
                                                                 const std::string& label) {
  using Judged = std::optional<SubmoduleMove>;
  // A pointer the target leaves alone needs no look at the checkout: recorded at A with the target
  // at A too, it gives no move even when the submodule has local changes.
  if (to && git_oid_equal(&*to, &recorded)) return Judged{};
  const auto state = submodule_state(repo, path);
  if (!state || !state->checkout) return Judged{};  // not checked out: git leaves it too
  if (!submodule_active(repo, state->name, path)) return Judged{};
  if (to) {
    if (state->content_changed) return err(refusal("error.switch.submoduleChanged", label, path));
    if (!submodule_holds(repo, path, *to)) return err(refusal("error.switch.submoduleMissing", label, path));
    return Judged{SubmoduleMove{SubmoduleMove::Kind::kMove, path, state->name, *to}};
  }
  if (git_folder_kept_twice(repo, path, state->name)) return err(refusal("error.switch.submoduleOwnGitFolder", label, path));
  if (state->content_changed) return err(refusal("error.switch.submoduleDropChanged", label, path));
  // submodule_removable is asked only when the state says moved; otherwise the two tests above
  // decide the drop.
  if (state->moved && !submodule_removable(repo, path, recorded))
    return err(refusal("error.switch.submoduleDropMoved", label, path));
  return Judged{SubmoduleMove{SubmoduleMove::Kind::kDrop, path, state->name, recorded}};
}

}  // namespace

Result<std::vector<SubmoduleMove>, GitError> submodule_moves(git_repository* repo, git_tree* target,
                                                             const std::string& label) {
  std::vector<SubmoduleMove> moves;
  const char* workdir = git_repository_workdir(repo);
  // A bare repository has no checkouts to move, and without a target there is nothing to compare,
  // so both give an empty list and no error.
  if (!workdir || !target) return moves;
  TRY_ASSIGN(IndexHandle index, fresh_index(repo));
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    // Stages 1 to 3 are the sides of a conflict, so a conflicted submodule is passed over here.
    if (!e || e->mode != GIT_FILEMODE_COMMIT || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
    const std::string path = e->path;
    const auto there = entry_at(target, path);
    if (there && there->first != GIT_FILEMODE_COMMIT) continue;  // a file or a folder there: as without the setting
    TRY_ASSIGN(auto move, judge_checked_out(repo, path, e->id, there ? std::optional(there->second) : std::nullopt,
                                            label));
    if (move) moves.push_back(std::move(*move));
  }
  // The submodules the target adds: registered by its .gitmodules, recorded by its tree,
  // and not in the index.
  TRY_ASSIGN(auto registered, submodules_registered_in(repo, target));
  for (const auto& sm : registered) {
    const auto there = entry_at(target, sm.path);
    // A registration alone is not enough, since .gitmodules may name a path where the tree records
    // no gitlink. A stage 0 entry of whatever kind also rules the path out; the gitlinks among
    // those were met in the loop above.
    if (!there || there->first != GIT_FILEMODE_COMMIT || git_index_get_bypath(index.get(), sm.path.c_str(), 0))
      continue;
    if (!submodule_active(repo, sm.name, sm.path)) continue;  // an empty folder, as git leaves it
    if (!kept_submodule_repository(repo, sm.name)) return err(refusal("error.switch.submoduleNoGitFolder", label, sm.path));
    moves.push_back({SubmoduleMove::Kind::kAdd, sm.path, sm.name, there->second});
  }
  return moves;
}

Result<Unit, GitError> move_submodules(git_repository* repo, const std::vector<SubmoduleMove>& moves,
                                       const std::string& label) {
  for (const auto& move : moves) {
    auto moved = move.kind == SubmoduleMove::Kind::kMove ? check_out_submodule(repo, move.path, move.to)
                 : move.kind == SubmoduleMove::Kind::kAdd ? populate_submodule(repo, move.path, move.name, move.to)
                                                          : depopulate_submodule(repo, move.path, move.name, move.to);
    // With three moves and a failure in the second, the first stays done and the third is not
    // tried.
    if (!moved.ok())
      return err(GitError::Message{translate("error.switch.submoduleNotMoved", {{"target", lossy_utf8(label)},
                                                                               {"path", lossy_utf8(move.path)},
                                                                               {"error", error_text(moved.error())}})});
  }
  return Unit{};
}

}  // namespace tarnwick::git
