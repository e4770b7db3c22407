// Opening repositories and the working-tree status.
#include "engine/filter_drivers.h"
#include "engine/libgit2.h"
#include "engine/worktree_scan.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// A path of a status entry; empty when libgit2 has none or it is not valid UTF-8.
std::string entry_path(const char* p) {
  std::string path = p ? std::string(p) : std::string();
  if (!is_utf8(path)) path.clear();
  return path;
}

// Whether the index marks the path skip-worktree (a sparse checkout's file outside its
// patterns, or one the user told git not to look at): git compares no file on disk with it.
bool skips_worktree(git_index* index, const char* path) {
  if (!index || !path) return false;
  const git_index_entry* e = git_index_get_bypath(index, path, 0);
  return e && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

}  // namespace

GitResult<Repository> DefaultGitEngine::open_at(const std::string& path) {
  ensure_libgit2();
  if (has_nul(path)) return err(nul_byte_error());
  if (!is_utf8(path)) return err(GitError::Git{0, "path is not valid unicode: " + lossy_utf8(path)});
  BufGuard found;
  int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return err(GitError::RepoNotFound{path});
  }
  TRY(check(rc));
  git_repository* repo = nullptr;
  rc = git_repository_open(&repo, found.buf.ptr);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return err(GitError::RepoNotFound{path});
  }
  TRY(check(rc));
  recover_left_behind(repo);
  return RepositoryAccess::adopt(repo);
}

GitResult<std::vector<StatusEntry>> DefaultGitEngine::status_entries(Repository& repo) {
  FilterScope filters(repo, FilterRuns::kRead);
  git_status_options opts;
  TRY(check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION)));
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  // A quick pass over the tree finds the few paths that can have a status at all; libgit2
  // then looks at those only, with the index the pass read.
  std::optional<StrArray> candidates;
  git_index* raw_index = nullptr;
  IndexHandle index;
  if (git_repository_index(&raw_index, raw(repo)) == 0) {
    index.reset(raw_index);
    if (auto found = status_candidates(raw(repo), raw_index)) {
      if (found->paths.empty()) return std::vector<StatusEntry>{};
      candidates.emplace(std::move(found->paths));
      opts.pathspec = *candidates->get();
      opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
      // Nothing staged: HEAD's side has no record to give.
      if (!found->staged) opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    }
  } else {
    git_error_clear();
  }
  git_status_list* raw_list = nullptr;
  TRY(check(git_status_list_new(&raw_list, raw(repo), &opts)));
  StatusListHandle list(raw_list);

  const std::size_t count = git_status_list_entrycount(raw_list);
  std::vector<StatusEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(raw_list, i);
    if (!e) break;
    const git_diff_delta* delta = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    const std::string path = entry_path(delta ? delta->old_file.path : nullptr);
    const unsigned s = e->status;
    constexpr unsigned index_flags = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                     GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
    constexpr unsigned wt_flags =
        GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE;
    if (s & index_flags) {
      FileStatusKind kind = (s & GIT_STATUS_INDEX_NEW)        ? FileStatusKind::Added
                            : (s & GIT_STATUS_INDEX_MODIFIED) ? FileStatusKind::Modified
                            : (s & GIT_STATUS_INDEX_DELETED)  ? FileStatusKind::Deleted
                            : (s & GIT_STATUS_INDEX_RENAMED)  ? FileStatusKind::Renamed
                                                              : FileStatusKind::Other;
      entries.push_back(StatusEntry{path, true, kind});
    }
    // A file git does not look at on disk (skip-worktree) has no working-tree record, gone or
    // not; its staged change is listed as git lists it.
    if ((s & GIT_STATUS_WT_RENAMED) && e->index_to_workdir) {
      // A file moved on disk that libgit2 pairs with its new, untracked path: listed as git
      // lists it, the old path deleted and the new one added, so each can be staged.
      const git_diff_delta* moved = e->index_to_workdir;
      if (!skips_worktree(index.get(), moved->old_file.path))
        entries.push_back(StatusEntry{entry_path(moved->old_file.path), false, FileStatusKind::Deleted});
      entries.push_back(StatusEntry{entry_path(moved->new_file.path), false, FileStatusKind::Added});
    } else if ((s & wt_flags) &&
               !(e->index_to_workdir && skips_worktree(index.get(), e->index_to_workdir->old_file.path))) {
      FileStatusKind kind = (s & GIT_STATUS_WT_NEW)        ? FileStatusKind::Added
                            : (s & GIT_STATUS_WT_MODIFIED) ? FileStatusKind::Modified
                            : (s & GIT_STATUS_WT_DELETED)  ? FileStatusKind::Deleted
                                                           : FileStatusKind::Other;
      entries.push_back(StatusEntry{path, false, kind});
    }
  }
  return entries;
}

}  // namespace tarnwick::git
