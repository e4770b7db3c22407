// Opening repositories and the working-tree status.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/setup.h"
#include "engine/write_safety/recovery.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/ownership.h"
#include "engine/working_tree/status_files.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/filters/worktree_attributes.h"
#include "engine/working_tree/worktree_scan.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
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

// Whether the path's entry was added with --intent-to-add: git stages nothing for it and
// lists the file as added on disk (deleted, once the file is gone), where libgit2 lists an
// added empty file and a change on disk.
bool intended_to_add(git_index* index, const char* path) {
  if (!index || !path) return false;
  const git_index_entry* e = git_index_get_bypath(index, path, 0);
  return e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

bool same_folder(const std::string& a, const std::string& b) { return resolved_folder(a) == resolved_folder(b); }

// Whether `folder` is a git folder as git tells one: HEAD, and its objects and refs folders
// (or a commondir file naming where those are).
bool is_git_folder(const std::string& folder) {
  struct stat st;
  if (::stat((folder + "/HEAD").c_str(), &st) != 0) return false;
  if (::stat((folder + "/commondir").c_str(), &st) == 0) return true;
  return ::stat((folder + "/objects").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::stat((folder + "/refs").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why the ".git" file git meets first on its way up from `path` leads to no repository,
// said as a sentence of ours where git stops there too: a file that does not hold a
// "gitdir: <folder>" line (empty, or garbage), and one whose folder is no git folder (git
// names it; libgit2 says only that nothing was found, or the file is "malformed"). None when
// git meets a ".git" folder, a valid file or a bare repository first, or nothing at all.
std::optional<GitError> broken_git_file(const std::string& path) {
  std::string folder = resolved_folder(path);
  for (;;) {
    const std::string dot = folder + (folder == "/" ? "" : "/") + ".git";
    struct stat st;
    if (::lstat(dot.c_str(), &st) == 0) {
      if (::stat(dot.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      constexpr std::string_view kGitdir = "gitdir: ";
      const auto text = read_small_file(dot, 64 * 1024);
      std::string named;
      if (text && text->rfind(kGitdir, 0) == 0) {
        named = text->substr(kGitdir.size());
        named = named.substr(0, named.find('\n'));
        if (!named.empty() && named.back() == '\r') named.pop_back();
      }
      if (named.empty())
        return GitError::Message{translate("error.repo.gitFileMalformed", {{"folder", lossy_utf8(folder)}})};
      const std::string target = named.front() == '/' ? named : folder + "/" + named;
      if (is_git_folder(target)) return std::nullopt;
      return GitError::Message{
          translate("error.repo.gitFileTarget", {{"folder", lossy_utf8(folder)}, {"gitdir", lossy_utf8(named)}})};
    }
    if (is_git_folder(folder)) return std::nullopt;
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return std::nullopt;
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
}

// libgit2 passes over what is neither a file, a folder nor a link (a named pipe, a socket,
// a device) as if nothing stood there; git lists a tracked file replaced by one as modified.
bool special_file_at(const char* workdir, const std::string& path) {
  struct stat st;
  return workdir && ::lstat((std::string(workdir) + path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
         !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Why libgit2 could not open the repository found at `git_dir` from `path`, said as git
// says it where git refuses it too: an object format or an extension libgit2 does not know.
GitError open_refusal(const std::string& path, const std::string& git_dir, int rc) {
  GitError failure = last_git_error();
  git_error_clear();
  if (rc == GIT_ENOTFOUND) return GitError::RepoNotFound{path};
  constexpr std::string_view kUnknownExtension = "unsupported extension name ";
  const auto* g = failure.as<GitError::Git>();
  if (g && g->message.rfind(kUnknownExtension, 0) == 0) {
    const std::string name = g->message.substr(kUnknownExtension.size());
    if (name == "extensions.objectformat") {
      const auto format = own_files_text(resolved_folder(git_dir), "extensions.objectformat");
      return GitError::Message{translate("error.repo.objectFormat", {{"format", lossy_utf8(format.value_or("sha256"))}})};
    }
    return GitError::Message{translate("error.repo.extension", {{"name", lossy_utf8(name)}})};
  }
  return failure;
}

// Whether the working tree libgit2 gave the repository is one git gives it too: the
// repository is bare, a linked worktree (its git folder names its working tree), or sets
// core.worktree, or the working tree's ".git" names this git folder. libgit2 takes the
// parent of a git folder opened by its own path as its working tree, where git takes none.
bool works_in_own_tree(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || git_repository_is_worktree(repo)) return true;
  if (std::string(git_repository_path(repo)) == std::string(workdir) + ".git/") return true;  // the usual layout
  // As libgit2 read it when it chose the working tree.
  if (RepoConfig::as_libgit2_reads(repo).is_set("core.worktree")) return true;
  git_repository* probe = nullptr;
  if (git_repository_open_ext(&probe, workdir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return false;
  }
  RepositoryHandle own(probe);
  return same_folder(git_repository_path(probe), git_repository_path(repo));
}

}  // namespace

GitResult<Repository> DefaultGitEngine::open_at(const std::string& path) {
  ensure_libgit2();
  if (has_nul(path)) return err(nul_byte_error());
  if (!is_utf8(path)) return err(GitError::Git{0, "path is not valid unicode: " + lossy_utf8(path)});
  // A ".git" file that leads nowhere stops git's search where it stands: it stops ours too.
  if (auto broken = broken_git_file(path)) return err(std::move(*broken));
  BufGuard found;
  int rc = git_repository_discover(&found.buf, path.c_str(), 1, nullptr);
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return err(GitError::RepoNotFound{path});
  }
  TRY(check(rc));
  // Opened from the folder given, as git finds it: the working tree is the folder that
  // holds ".git" (a folder, or a file naming a git folder elsewhere), never the parent of
  // the git folder found.
  git_repository* opened = nullptr;
  rc = git_repository_open_ext(&opened, path.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr);
  if (rc < 0) return err(open_refusal(path, found.str(), rc));
  RepositoryHandle repo(opened);
  if (!works_in_own_tree(repo.get())) {
    // A git folder named directly whose working tree does not lead back to it (a separate
    // git folder, opened by its own path): git knows no working tree for it, nor do we.
    const std::string git_dir = git_repository_path(repo.get());
    repo.reset();
    rc = git_repository_open_ext(&opened, git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE,
                                 nullptr);
    if (rc < 0) return err(open_refusal(path, git_dir, rc));
    repo.reset(opened);
  }
  // Before anything is written in it: a repository git would not work in is not ours to
  // work in either.
  if (auto refused = ownership_refusal(repo.get())) return err(std::move(*refused));
  recover_left_behind(repo.get());
  return RepositoryAccess::adopt(repo.release());
}

GitResult<std::vector<StatusEntry>> DefaultGitEngine::status_entries(Repository& repo) {
  FilterScope filters(repo, FilterRuns::kRead);
  git_status_options opts;
  TRY(check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION)));
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  // The user's choice of git's status without untracked files ("normal" and "all" both
  // list them, each file on its own here).
  if (RepoConfig::as_git_reads(raw(repo)).text("status.showUntrackedFiles") == std::optional<std::string>("no"))
    opts.flags &= ~(GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS);
  // A quick pass over the tree finds the few paths that can have a status at all; libgit2
  // then looks at those only, with the index the pass read.
  std::optional<StrArray> candidates;
  std::vector<std::string> looked_at;  // every candidate, those judged here with them
  FileVerdicts judged;
  git_index* raw_index = nullptr;
  IndexHandle index;
  if (git_repository_index(&raw_index, raw(repo)) == 0) {
    index.reset(raw_index);
    if (auto found = status_candidates(raw(repo), raw_index)) {
      if (found->paths.empty()) return std::vector<StatusEntry>{};
      // Tracked files are judged here, streamed through their filters; libgit2 would read
      // each filtered file whole.
      judged = judge_tracked_files(raw(repo), raw_index, found->restat, found->staged, found->rules,
                                   found->restat_stamps);
      looked_at = found->paths;
      std::vector<std::string> rest;
      rest.reserve(found->paths.size() - judged.judged.size());
      std::set_difference(found->paths.begin(), found->paths.end(), judged.judged.begin(), judged.judged.end(),
                          std::back_inserter(rest));
      if (!rest.empty()) {
        candidates.emplace(std::move(rest));
        opts.pathspec = *candidates->get();
        opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
        // Nothing staged: HEAD's side has no record to give.
        if (found->staged.empty()) opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
      }
    }
  } else {
    git_error_clear();
  }
  const bool all_judged = !looked_at.empty() && !candidates;
  git_status_list* raw_list = nullptr;
  if (!all_judged) TRY(check(git_status_list_new(&raw_list, raw(repo), &opts)));
  StatusListHandle list(raw_list);

  const std::size_t count = raw_list ? git_status_list_entrycount(raw_list) : 0;
  std::vector<StatusEntry> entries;
  entries.reserve(count + judged.modified.size());
  std::size_t next_modified = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(raw_list, i);
    if (!e) break;
    const git_diff_delta* delta = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    // The modified files judged here go where libgit2 would have listed them, by its order
    // of the paths as they are (none of them is staged).
    const char* raw_path = delta && delta->old_file.path ? delta->old_file.path : "";
    while (next_modified < judged.modified.size() && judged.modified[next_modified] < raw_path)
      entries.push_back(StatusEntry{judged.modified[next_modified++], false, FileStatusKind::Modified});
    const std::string path = entry_path(delta ? delta->old_file.path : nullptr);
    const unsigned s = e->status;
    if ((s & GIT_STATUS_INDEX_NEW) && intended_to_add(index.get(), delta->new_file.path)) {
      entries.push_back(
          StatusEntry{path, false, (s & GIT_STATUS_WT_DELETED) ? FileStatusKind::Deleted : FileStatusKind::Added});
      continue;
    }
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
      if (kind == FileStatusKind::Deleted && special_file_at(git_repository_workdir(raw(repo)), path))
        kind = FileStatusKind::Modified;
      entries.push_back(StatusEntry{path, false, kind});
    }
  }
  // The rest of the modified files judged here.
  while (next_modified < judged.modified.size())
    entries.push_back(StatusEntry{judged.modified[next_modified++], false, FileStatusKind::Modified});
  // libgit2 filtered with the index's attribute files too where the disk holds others.
  TRY(correct_for_worktree_attributes(raw(repo), index.get(), looked_at.empty() ? nullptr : &looked_at, entries));
  correct_submodule_records(raw(repo), index.get(), entries);
  return entries;
}

}  // namespace tarnwick::git
