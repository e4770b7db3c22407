#include "engine/switch/switch_submodules.h"

#include "engine/foundation/libgit2.h"
#include "engine/working_tree/submodule_state.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
Result<std::vector<SubmoduleMove>, GitError> submodule_moves(git_repository* repo, git_tree* target,
                                                             const std::string& label) {
  std::vector<SubmoduleMove> moves;
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || !target) return moves;
  TRY_ASSIGN(IndexHandle index, fresh_index(repo));
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (!e || e->mode != GIT_FILEMODE_COMMIT || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, target, e->path) != 0) {
      git_error_clear();
      continue;  // a submodule the target drops: its folder stays, as without the setting
    }
    TreeEntryHandle there(raw_entry);
    if (git_tree_entry_filemode(there.get()) != GIT_FILEMODE_COMMIT) continue;
    const git_oid* to = git_tree_entry_id(there.get());
    if (git_oid_equal(to, &e->id)) continue;
    const std::string path = e->path;
    const auto state = submodule_state(repo, path);
    if (!state || !state->checkout) continue;  // not initialised: git leaves it too
    const std::string shown = lossy_utf8(path);
    if (state->content_changed)
      return err(GitError::Message{translate("error.switch.submoduleChanged", {{"target", lossy_utf8(label)}, {"path", shown}})});
    if (!submodule_holds(repo, path, *to))
      return err(GitError::Message{translate("error.switch.submoduleMissing", {{"target", lossy_utf8(label)}, {"path", shown}})});
    moves.push_back({path, *to});
  }
  return moves;
}

Result<Unit, GitError> move_submodules(git_repository* repo, const std::vector<SubmoduleMove>& moves,
                                       const std::string& label) {
  for (const auto& move : moves) {
    auto moved = check_out_submodule(repo, move.path, move.to);
    if (!moved.ok())
      return err(GitError::Message{translate("error.switch.submoduleNotMoved", {{"target", lossy_utf8(label)},
                                                                               {"path", lossy_utf8(move.path)},
                                                                               {"error", error_text(moved.error())}})});
  }
  return Unit{};
}

}  // namespace tarnwick::git
