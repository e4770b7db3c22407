// Unstaging paths: each named path, or what lies inside a named folder, gets HEAD's entry
// back in the index (or leaves it, where HEAD has none); a staged rename goes back whole.
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/working_tree/staging_rules.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/recovery.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// The paths as libgit2 takes them; a path that leaves the working tree (absolute, or
// with a ".." component), names a file by another spelling than git's or lies in the
// repository's own folders is refused before anything is touched.
Result<std::vector<std::string>, GitError> git_paths(const Repository& repo, const Paths& paths) {
  TRY(require_workdir(repo));
  std::vector<std::string> out;
  out.reserve(paths.size());
  const GitFolders folders(repo);
  for (const auto& p : paths) {
    TRY(check_worktree_path(p));
    TRY(folders.refuse(p));
    TRY_ASSIGN(auto g, to_git_path(p));
    out.push_back(std::move(g));
  }
  return out;
}

// Staged changes of the paths as libgit2 sees them: HEAD's tree against the index, the
// delta sides reversed so that each delta's new side is HEAD's version. A file that became
// a link (or a link that became a file) is one delta, never a removal and an addition of
// the same path.
Result<DiffHandle, GitError> staged_diff(git_repository* repo, git_index* index, git_tree* tree,
                                         std::vector<std::string> paths) {
  StrArray spec(std::move(paths));
  git_diff_options opts;
  TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
  opts.flags = GIT_DIFF_REVERSE | GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
  opts.pathspec = *spec.get();
  git_diff* diff = nullptr;
  TRY(check(git_diff_tree_to_index(&diff, repo, tree, index, &opts)));
  return DiffHandle(diff);
}

}  // namespace

GitResult<Unit> DefaultGitEngine::unstage_paths(Repository& repo, const Paths& paths) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(std::vector<std::string> targets, git_paths(repo, paths));
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(r));
  git_index* index = locked.index();
  TRY(refuse_in_other_repositories(r, index, repo.workdir(), targets));
  ObjectHandle head_commit = head_peeled(r, GIT_OBJECT_COMMIT);
  git_tree* tree_raw = nullptr;
  if (head_commit) TRY(check(git_commit_tree(&tree_raw, reinterpret_cast<git_commit*>(head_commit.get()))));
  TreeHandle tree(tree_raw);

  // Every staged change, old and new side; a staged rename is unstaged as a whole, also
  // when only its old path (the one the status shows) is named.
  TRY_ASSIGN(auto everything, staged_diff(r, index, tree.get(), {}));
  git_diff_find_options find;
  TRY(check(git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION)));
  find.flags = GIT_DIFF_FIND_RENAMES;
  TRY(check(git_diff_find_similar(everything.get(), &find)));
  std::set<std::string> wanted(targets.begin(), targets.end());
  std::set<std::string> chosen(targets.begin(), targets.end());
  for (std::size_t i = 0; i < git_diff_num_deltas(everything.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(everything.get(), i);
    // Reversed: old_file is the index side, new_file HEAD's side.
    std::string index_path = d->old_file.path ? d->old_file.path : "";
    std::string head_path = d->new_file.path ? d->new_file.path : "";
    if (targets.empty() || wanted.count(index_path) || wanted.count(head_path)) {
      chosen.insert(index_path);
      chosen.insert(head_path);
    }
  }
  if (chosen.empty()) return Unit{};

  // The staged changes path by path (no renames), those named or inside a named folder;
  // chosen by their names here, since a pathspec cannot carry every name git allows.
  TRY_ASSIGN(auto diff, staged_diff(r, index, tree.get(), {}));
  std::vector<const git_diff_delta*> removed, reset;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (!d->old_file.path || only_named(d->old_file.path, nullptr, &chosen) != 0) continue;
    (d->status == GIT_DELTA_DELETED ? removed : reset).push_back(d);
  }
  // Entries HEAD lacks go first: a file of HEAD's that comes back where the index holds a
  // folder of that name (or the other way round) then finds its place free.
  removed.insert(removed.end(), reset.begin(), reset.end());
  for (const git_diff_delta* d : removed) {
    int rc = git_index_conflict_remove(index, d->old_file.path);
    if (rc < 0) {
      if (rc == GIT_ENOTFOUND)
        git_error_clear();
      else
        return err(last_git_error());
    }
    if (d->status == GIT_DELTA_DELETED) {
      rc = git_index_remove(index, d->old_file.path, 0);
      if (rc == GIT_ENOTFOUND)
        git_error_clear();
      else if (rc < 0)
        return err(last_git_error());
    } else {
      git_index_entry entry{};
      git_oid_cpy(&entry.id, &d->new_file.id);
      entry.mode = d->new_file.mode;
      entry.path = d->new_file.path;
      TRY(check(git_index_add(index, &entry)));
    }
  }
  return locked.write();
}

}  // namespace tarnwick::git
