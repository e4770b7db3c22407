#include "engine/switch/switch_submodules.h"

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/submodule_state.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

// Whether the repository of the submodule at `folder` holds the commit `id`.
bool holds_commit(const std::string& folder, const git_oid& id) {
  git_repository* raw_sub = nullptr;
  if (git_repository_open_ext(&raw_sub, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return false;
  }
  RepositoryHandle sub(raw_sub);
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, sub.get(), &id) < 0) {
    git_error_clear();
    return false;
  }
  CommitHandle commit(raw_commit);
  return true;
}

}  // namespace

bool switch_moves_submodules(git_repository* repo) {
  return RepoConfig::as_git_reads(repo).flag("submodule.recurse", false);
}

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
    if (!holds_commit(std::string(workdir) + path, *to))
      return err(GitError::Message{translate("error.switch.submoduleMissing", {{"target", lossy_utf8(label)}, {"path", shown}})});
    moves.push_back({path, *to});
  }
  return moves;
}

Result<Unit, GitError> move_submodules(git_repository* repo, const std::vector<SubmoduleMove>& moves,
                                       const std::string& label) {
  const char* workdir = git_repository_workdir(repo);
  for (const auto& move : moves) {
    auto moved = run_git_in(GitPlace(std::string(workdir) + move.path), {"checkout", "-q", "--detach", oid_hex(&move.to)});
    if (!moved.ok())
      return err(GitError::Message{translate("error.switch.submoduleNotMoved", {{"target", lossy_utf8(label)},
                                                                               {"path", lossy_utf8(move.path)},
                                                                               {"error", error_text(moved.error())}})});
  }
  return Unit{};
}

}  // namespace tarnwick::git
