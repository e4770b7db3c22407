// Staging and unstaging paths. A path the page sends names one file exactly:
// pathspec matching is switched off everywhere, so "a[1].txt" never reaches "a1.txt".
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "engine/filters/filter_drivers.h"
#include "engine/filters/worktree_attributes.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/recovery.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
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

// A path to stage as git add reads a pathspec: empty and "." components go ("d/", "./d",
// "a//b" and "a/./b" name what "d" and "a/b" name), once the path is known to stay in the
// working tree (no absolute path, no ".."); the checks of every other path then apply. A
// path of nothing but such components names the whole working tree: none is answered.
Result<std::optional<std::string>, GitError> stage_path(const std::string& path) {
  if (path.empty()) return err(GitError::Message{translate("error.path.empty")});
  TRY(check_relative_path(path));
  std::string normal;
  for (std::string_view part : split_every(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (!normal.empty()) normal.push_back('/');
    normal.append(part);
  }
  if (normal.empty()) return std::optional<std::string>();
  TRY(check_worktree_path(normal));
  TRY_ASSIGN(auto g, to_git_path(normal));
  return std::optional<std::string>(std::move(g));
}

// Whether the path is spelled as a folder: a closing slash after its last name ("d/",
// "d/."), which git's pathspec matches with a folder only.
bool spelled_as_folder(std::string_view path) {
  bool slash = false;
  std::size_t end = path.size();
  while (end > 0) {
    if (path[end - 1] == '/') {
      slash = true;
      --end;
    } else if (path[end - 1] == '.' && (end == 1 || path[end - 2] == '/')) {
      --end;
    } else {
      break;
    }
  }
  return slash && end > 0;
}

// A path spelled as a folder matches what git's pathspec matches then: a folder on disk, or
// what the index holds below it or as a submodule at it. Anything else is refused as git
// refuses it: nothing matched (a file, or nothing at all), or a link stands there.
Result<Unit, GitError> refuse_folder_spelling_of_other(git_index* index, const std::string& root,
                                                       const std::string& asked, const std::string& path) {
  struct stat st;
  const bool on_disk = ::lstat((root + path).c_str(), &st) == 0;
  if (on_disk && S_ISDIR(st.st_mode)) return Unit{};
  if (on_disk && S_ISLNK(st.st_mode))
    return err(GitError::Message{translate("error.path.beyondLink", {{"path", lossy_utf8(asked)}})});
  const git_index_entry* itself = git_index_get_bypath(index, path.c_str(), 0);
  if (itself && itself->mode == GIT_FILEMODE_COMMIT) return Unit{};
  std::size_t at = 0;
  const std::string below = path + "/";
  if (git_index_find_prefix(&at, index, below.c_str()) == 0) return Unit{};
  git_error_clear();
  return err(GitError::Message{translate("error.stage.noMatch", {{"path", lossy_utf8(asked)}})});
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

// Answers 0 (take it) for a path that is one of the named ones or lies inside one.
int only_named(const char* path, const char* /*matched_pathspec*/, void* payload) {
  const auto& named = *static_cast<const std::set<std::string>*>(payload);
  std::string_view p(path);
  if (named.count(std::string(p))) return 0;
  for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
    if (named.count(std::string(p.substr(0, slash)))) return 0;
  return 1;
}

// Whether libgit2's pathspec keeps the name as it is: its parser reads a pattern like a line
// of an ignore file, so a line feed ends it, trailing blanks and a trailing backslash are
// dropped, and a leading '#' makes it a comment that matches everything.
bool pathspec_carries(std::string_view git_path) {
  if (git_path.empty() || git_path.front() == '#') return false;
  const char last = git_path.back();
  if (last == ' ' || last == '\\') return false;
  if (git_path.find("\\/") != std::string_view::npos) return false;
  for (unsigned char c : git_path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// What stage leaves out: the index's skip-worktree entries, which git add never updates
// from the disk (a sparse checkout's files outside its patterns are absent, not deleted),
// and with named paths everything else the call does not name.
struct StageChoice {
  git_index* index;
  std::set<std::string>* named;  // none: every path
  // Untracked folders that hold another repository, which libgit2's add-all cannot take
  // (it answers "invalid path" for the whole call): added after it, as git adds them.
  std::vector<std::string> nested = {};
  const GitFolders* folders = nullptr;  // the repository's own folders, never staged
  // The working tree's top, where a tracked path's file is looked at before libgit2 takes
  // it; and the first tracked path found to be neither a file nor a link.
  const std::string* root = nullptr;
  std::optional<std::string> not_a_file = std::nullopt;
};

bool skips_worktree(const git_index_entry* entry) {
  return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

// An entry git add never looks at on disk: skip-worktree, or marked assume-unchanged
// (git update-index --assume-unchanged), which git takes as unchanged whatever the file holds.
bool left_as_is(const git_index_entry* entry) {
  return skips_worktree(entry) || (entry && (entry->flags & GIT_INDEX_ENTRY_VALID) != 0);
}

// Whether the index holds `path` (at any stage) and what stands there on disk is neither a
// file nor a link nor a folder: a named pipe, a socket or a device, which git add refuses
// ("can only add regular files, symbolic links or git-directories") and stages nothing.
bool special_at_tracked_path(git_index* index, const std::string& root, const std::string& path) {
  struct stat st;
  if (::lstat((root + path).c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
    return false;
  for (int stage = 0; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

GitError not_a_file(const std::string& path) {
  return GitError::Message{translate("error.stage.notAFile", {{"path", lossy_utf8(path)}})};
}

int staged_by_choice(const char* path, const char* matched_pathspec, void* payload) {
  auto& choice = *static_cast<StageChoice*>(payload);
  if (left_as_is(git_index_get_bypath(choice.index, path, 0))) return 1;
  if (choice.folders && choice.folders->covers(path)) return 1;
  const std::string_view p(path);
  if (!p.empty() && p.back() == '/') {
    // libgit2 lists an untracked repository's folder with its closing slash.
    const std::string folder(p.substr(0, p.size() - 1));
    if (!choice.named || only_named(folder.c_str(), matched_pathspec, choice.named) == 0)
      choice.nested.push_back(folder);
    return 1;
  }
  const int chosen = choice.named ? only_named(path, matched_pathspec, choice.named) : 0;
  if (chosen == 0 && choice.root && special_at_tracked_path(choice.index, *choice.root, path)) {
    // libgit2 would take it for a deletion; git refuses the whole call.
    choice.not_a_file = path;
    return -1;
  }
  return chosen;
}

// Adds each folder holding another repository as git add does: an entry of the commit its
// HEAD names (a gitlink), with no submodule registered. One whose HEAD names no commit is
// refused, as git refuses it, and nothing of the call is staged.
Result<Unit, GitError> add_nested(git_index* index, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (git_index_add_bypath(index, folder.c_str()) < 0) {
      git_error_clear();
      return err(GitError::Message{translate("error.stage.nestedNoCommit", {{"path", lossy_utf8(folder)}})});
    }
  }
  return Unit{};
}

// libgit2's add-all over `spec`, each path it finds judged by `choice`: a path that is no
// file, link or folder refuses the stage, as git add refuses it, and the repositories found
// inside are staged as git stages them.
Result<Unit, GitError> add_all_by_choice(git_index* index, const git_strarray* spec, unsigned flags,
                                         StageChoice& choice) {
  const int added = git_index_add_all(index, spec, flags, staged_by_choice, &choice);
  if (choice.not_a_file) {
    git_error_clear();
    return err(not_a_file(*choice.not_a_file));
  }
  TRY(check(added));
  return add_nested(index, choice.nested);
}

// Whether the index holds the path at any stage (a conflict's sides too).
bool in_index(git_index* index, const std::string& path) {
  for (int stage = 0; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

// What lies in a submodule or another repository's working tree is that repository's to
// stage: a path there is refused before the index changes.
Result<Unit, GitError> refuse_in_other_repositories(git_repository* repo, git_index* index,
                                                    const std::optional<std::string>& root,
                                                    const std::vector<std::string>& paths) {
  if (paths.empty()) return Unit{};
  ObjectHandle head_tree = head_peeled(repo, GIT_OBJECT_TREE);
  for (const auto& p : paths)
    TRY(refuse_in_submodule(reinterpret_cast<git_tree*>(head_tree.get()), index, root, p));
  return Unit{};
}

// Calls `visit` with each entry the index holds below `folder` (those whose path starts
// with "<folder>/"), in the index's order: a path with a conflict's sides comes once for
// each of them. `visit` must not change the index.
template <typename Visit>
void for_each_below(git_index* index, const std::string& folder, Visit&& visit) {
  const std::string prefix = folder + "/";
  std::size_t at = 0;
  if (git_index_find_prefix(&at, index, prefix.c_str()) < 0) {
    git_error_clear();  // nothing below it
    return;
  }
  for (const std::size_t count = git_index_entrycount(index); at < count; ++at) {
    const git_index_entry* e = git_index_get_byindex(index, at);
    if (!e || std::strncmp(e->path, prefix.c_str(), prefix.size()) != 0) break;
    visit(e);
  }
}

// Takes what the index holds below `folder` out of it, as git add does when the folder is
// gone or became a file; entries a sparse checkout keeps off the disk stay.
GitResult<Unit> remove_below(git_index* index, const std::string& folder) {
  std::vector<std::string> gone;
  for_each_below(index, folder, [&](const git_index_entry* e) {
    if (!skips_worktree(e) && (gone.empty() || gone.back() != e->path)) gone.emplace_back(e->path);
  });
  for (const auto& path : gone) TRY(check(git_index_remove_bypath(index, path.c_str())));
  return Unit{};
}

// Stages one named path as git add -A does, looking at that path only: a file or a link is
// added (through the filters libgit2 applies), unless it is untracked and ignored; a path
// gone from the disk leaves the index, and what the index held below it as a folder goes
// too. An entry a sparse checkout keeps off the disk stays as it is. Answers false, having
// changed nothing, for a folder on disk: the files below it are found by a walk.
// An untracked path the ignore rules name is not added: it joins `ignored`.
Result<bool, GitError> stage_named(git_repository* repo, git_index* index, const std::string& root,
                                   const std::string& path, std::vector<std::string>& ignored) {
  struct stat st;
  const bool on_disk = ::lstat((root + path).c_str(), &st) == 0;
  if (!on_disk && errno != ENOENT && errno != ENOTDIR) return err(io_now());
  if (on_disk && S_ISDIR(st.st_mode)) return false;
  if (left_as_is(git_index_get_bypath(index, path.c_str(), 0))) return true;
  TRY(remove_below(index, path));
  const bool tracked = in_index(index, path);
  if (!on_disk) {
    if (tracked) TRY(check(git_index_remove_bypath(index, path.c_str())));
    return true;
  }
  if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    // A pipe, a socket or a device is no file of git's: untracked, it is passed over, as git
    // add passes it over; where the index holds the path, git refuses the call.
    if (tracked) return err(not_a_file(path));
    return true;
  }
  if (!tracked) {
    int is_ignored = 0;
    TRY(check(git_ignore_path_is_ignored(&is_ignored, repo, path.c_str())));
    if (is_ignored) {
      ignored.push_back(path);
      return true;
    }
  }
  TRY(check(git_index_add_bypath(index, path.c_str())));
  return true;
}

// What a walk of one named folder found: the files and links below it on disk, with their
// metadata, and whether anything there is another repository's (then libgit2 answers for
// the whole folder, as before).
struct FolderScan {
  std::vector<std::pair<std::string, struct stat>> files;
  std::vector<std::string> others;  // pipes, sockets and devices
  bool other_repository = false;
};

// Whether the index holds anything below `folder`; a submodule there makes the scan give up.
bool index_holds_below(git_index* index, const std::string& folder, bool* submodule) {
  bool any = false;
  for_each_below(index, folder, [&](const git_index_entry* e) {
    any = true;
    if (e->mode == GIT_FILEMODE_COMMIT) *submodule = true;
  });
  return any;
}

// The files and links below `folder`, as git add -A finds them: a folder the ignore rules
// name is entered only when the index holds something below it; sockets, pipes and devices
// are no files of git's. A folder that cannot be read is left to libgit2, whose error the
// stage then answers.
Result<Unit, GitError> scan_folder(git_repository* repo, git_index* index, const std::string& root,
                                   const std::string& folder, FolderScan& out) {
  DIR* dir = ::opendir((root + folder).c_str());
  if (!dir) {
    out.other_repository = true;
    return Unit{};
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    if (name == ".git") {
      out.other_repository = true;  // the folder is another repository's working tree
      return Unit{};
    }
  }
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat((root + path).c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      bool submodule = false;
      const bool tracked_below = index_holds_below(index, path, &submodule);
      if (submodule) {
        out.other_repository = true;
        return Unit{};
      }
      if (!tracked_below) {
        int ignored = 0;
        TRY(check(git_ignore_path_is_ignored(&ignored, repo, (path + "/").c_str())));
        if (ignored) continue;
      }
      TRY(scan_folder(repo, index, root, path, out));
      if (out.other_repository) return Unit{};
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      out.files.emplace_back(path, st);
    } else {
      out.others.push_back(path);
    }
  }
  return Unit{};
}

// Whether an index entry still describes the file as git judges it by its metadata: the
// same kind, mode (when the repository trusts the executable bit), size, times and inode,
// and a modification time before the index was written (a file changed in the same moment
// as the index is read again).
bool entry_matches(const git_index_entry* e, const struct stat& st, const struct timespec& index_time,
                   bool trust_mode) {
  if (S_ISLNK(st.st_mode)) {
    if (e->mode != GIT_FILEMODE_LINK) return false;
  } else {
    if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE) return false;
    if (trust_mode && ((st.st_mode & S_IXUSR) != 0) != (e->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  }
  if (e->file_size != static_cast<std::uint32_t>(st.st_size) || e->ino != static_cast<std::uint32_t>(st.st_ino))
    return false;
  if (e->mtime.seconds != st.st_mtim.tv_sec || e->mtime.nanoseconds != static_cast<std::uint32_t>(st.st_mtim.tv_nsec) ||
      e->ctime.seconds != st.st_ctim.tv_sec || e->ctime.nanoseconds != static_cast<std::uint32_t>(st.st_ctim.tv_nsec))
    return false;
  return st.st_mtim.tv_sec < index_time.tv_sec ||
         (st.st_mtim.tv_sec == index_time.tv_sec && st.st_mtim.tv_nsec < index_time.tv_nsec);
}

// Whether a named folder is one the walk below can take: a plain relative path of the
// working tree (no empty, "." or ".." component).
bool walkable(const std::string& folder) {
  if (folder.empty()) return false;
  for (std::string_view part : path_components(folder))
    if (part.empty() || part == "." || part == "..") return false;
  return folder.back() != '/';
}

// Stages a named folder as git add -A -- <folder> does, looking at that folder only: every
// file and link below it is added when its metadata no longer matches its index entry, or
// when it is untracked and not ignored (through the filters libgit2 applies); what the index
// holds below it with no file on disk leaves the index; skip-worktree entries stay as they
// are. Answers false, having changed nothing, when something below it is another
// repository's: libgit2 then stages the folder.
Result<bool, GitError> stage_folder(git_repository* repo, git_index* index, const std::string& root,
                                    const std::string& folder) {
  if (!walkable(folder)) return false;
  bool submodule = false;
  index_holds_below(index, folder, &submodule);
  const git_index_entry* itself = git_index_get_bypath(index, folder.c_str(), 0);
  if (submodule || (itself && itself->mode == GIT_FILEMODE_COMMIT)) return false;
  FolderScan scan;
  TRY(scan_folder(repo, index, root, folder, scan));
  if (scan.other_repository) return false;
  // A pipe, a socket or a device at a path the index holds refuses the call, as git add
  // refuses it; one the index does not hold is passed over.
  for (const auto& path : scan.others)
    if (in_index(index, path)) return err(not_a_file(path));

  // Entries below the folder whose file is gone (or became a folder) leave the index first,
  // so that a file coming where the index held a folder of that name finds its place free.
  std::set<std::string> on_disk;
  for (const auto& [path, st] : scan.files) on_disk.insert(path);
  {
    std::vector<std::string> gone;
    for_each_below(index, folder, [&](const git_index_entry* e) {
      if (left_as_is(e) || on_disk.count(e->path)) return;
      if (gone.empty() || gone.back() != e->path) gone.emplace_back(e->path);
    });
    // A file the index holds where the folder now stands is gone too.
    if (!skips_worktree(itself) && in_index(index, folder)) gone.push_back(folder);
    for (const auto& path : gone) TRY(check(git_index_remove_bypath(index, path.c_str())));
  }

  // The index file's time, against which a file changed since is judged; and whether the
  // repository trusts the executable bit (core.fileMode, true unless set otherwise).
  struct timespec index_time {};
  {
    struct stat ist;
    if (::stat((std::string(git_repository_path(repo)) + "index").c_str(), &ist) == 0) index_time = ist.st_mtim;
  }
  // As libgit2 reads it, which records the mode of what it adds by the same setting.
  const bool trust_mode = RepoConfig::as_libgit2_reads(repo).flag("core.fileMode", true);

  for (const auto& [path, st] : scan.files) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (left_as_is(e)) continue;
    if (e) {
      bool other_stages = false;  // a conflict's sides: the add resolves it
      for (int stage = 1; stage <= 3 && !other_stages; ++stage)
        other_stages = git_index_get_bypath(index, path.c_str(), stage) != nullptr;
      if (!other_stages && entry_matches(e, st, index_time, trust_mode)) continue;
    }
    if (!in_index(index, path)) {
      int ignored = 0;
      TRY(check(git_ignore_path_is_ignored(&ignored, repo, path.c_str())));
      if (ignored) continue;
    }
    TRY(check(git_index_add_bypath(index, path.c_str())));
  }
  return true;
}

// The refusal of named paths that the ignore rules name and the index does not hold, as
// git add refuses them (having staged the others).
GitError ignored_refusal(const std::vector<std::string>& ignored) {
  std::string list;
  for (const auto& p : ignored) list += (list.empty() ? "" : ", ") + lossy_utf8(p);
  return GitError::Message{translate("error.stage.ignored", {{"paths", list}})};
}

// Whether a named folder is one git add refuses as ignored: the ignore rules name it and the
// index holds nothing below it.
Result<bool, GitError> ignored_folder(git_repository* repo, git_index* index, const std::string& folder) {
  bool submodule = false;
  if (index_holds_below(index, folder, &submodule) || in_index(index, folder)) return false;
  int ignored = 0;
  TRY(check(git_ignore_path_is_ignored(&ignored, repo, (folder + "/").c_str())));
  return ignored != 0;
}

}  // namespace

GitResult<Unit> DefaultGitEngine::stage_paths(Repository& repo, const Paths& paths) {
  FilterScope filters(repo, FilterRuns::kUserWrite);
  TRY(require_workdir(repo));
  const GitFolders own_folders(repo);
  std::vector<std::string> converted;
  std::vector<std::pair<const std::string*, std::size_t>> as_folders;  // as asked, and at
  bool whole_tree = paths.empty();
  for (const auto& p : paths) {
    TRY_ASSIGN(auto one, stage_path(p));
    if (one) {
      TRY(own_folders.refuse(*one));
      if (spelled_as_folder(p)) as_folders.emplace_back(&p, converted.size());
      converted.push_back(std::move(*one));
    } else {
      whole_tree = true;  // "." and the like: the working tree's top
    }
  }
  // Nothing beyond a link is staged: git would refuse it, and its content is not ours.
  if (const auto workdir = repo.workdir())
    for (const auto& p : converted) TRY(refuse_beyond_symlink(*workdir, p));
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(raw(repo)));
  git_index* index = locked.index();
  TRY(refuse_in_other_repositories(raw(repo), index, repo.workdir(), converted));
  // Before anything is staged, as git add stops before it adds anything.
  if (const auto workdir = repo.workdir())
    for (const auto& [asked, at] : as_folders)
      TRY(refuse_folder_spelling_of_other(index, *workdir, *asked, converted[at]));
  // Attributes come from the working tree's files where they exist, as git add reads them.
  std::set<std::string> named_set(converted.begin(), converted.end());
  TRY_ASSIGN(auto attributes, WorktreeAttributesForStage::begin(index, repo.workdir(), [&](const std::string& path) {
               return whole_tree || only_named(path.c_str(), nullptr, &named_set) == 0;
             }));
  if (whole_tree) {
    StrArray all({"*"});
    const std::optional<std::string> top = repo.workdir();
    StageChoice every{index, nullptr, {}, &own_folders};
    if (top) every.root = &*top;
    TRY(add_all_by_choice(index, all.get(), GIT_INDEX_ADD_DEFAULT, every));
    TRY(stage_moved_submodules(raw(repo), index));
    TRY(attributes.restore());
    return locked.write();
  }
  // Each named file costs what that file costs; libgit2's add-all compares the whole working
  // tree with the index whatever it is given.
  // A named folder costs what it holds: a walk of that folder and of the index entries
  // below it. libgit2 stages one holding another repository's working tree.
  std::vector<std::string> folders;
  std::vector<std::string> ignored;
  if (const auto workdir = repo.workdir()) {
    for (const auto& p : converted) {
      TRY_ASSIGN(bool staged, stage_named(raw(repo), index, *workdir, p, ignored));
      if (staged) continue;
      TRY_ASSIGN(bool refused, ignored_folder(raw(repo), index, p));
      if (refused) {
        ignored.push_back(p);
        continue;
      }
      TRY_ASSIGN(bool walked, stage_folder(raw(repo), index, *workdir, p));
      if (!walked) folders.push_back(p);
    }
  } else {
    folders = std::move(converted);  // no working tree: libgit2 answers for it
  }
  if (!folders.empty()) {
    // libgit2's add-all still lets "*" and "[...]" match with pathspec matching off; the
    // callback keeps exactly what lies inside a named folder. A name the pathspec cannot
    // carry is found by a walk of the whole tree instead.
    std::set<std::string> named(folders.begin(), folders.end());
    bool all_plain = true;
    for (const auto& p : folders) all_plain = all_plain && pathspec_carries(p);
    StrArray spec(all_plain ? std::move(folders) : std::vector<std::string>{"*"});
    const unsigned flags = all_plain ? GIT_INDEX_ADD_DISABLE_PATHSPEC_MATCH : GIT_INDEX_ADD_DEFAULT;
    const std::optional<std::string> top = repo.workdir();
    StageChoice chosen{index, &named};
    if (top) chosen.root = &*top;
    TRY(add_all_by_choice(index, spec.get(), flags, chosen));
  }
  TRY(attributes.restore());
  TRY(locked.write());
  if (!ignored.empty()) return err(ignored_refusal(ignored));
  return Unit{};
}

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
