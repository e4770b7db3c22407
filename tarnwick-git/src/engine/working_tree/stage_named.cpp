#include "engine/working_tree/stage_named.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/working_tree/stage_unfiltered.h"
#include "engine/working_tree/staging_rules.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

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

}  // namespace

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

  std::vector<std::string_view> paths;
  for (const auto& [path, st] : scan.files) paths.emplace_back(path);
  UnfilteredStage unfiltered(repo, index, root, paths, trust_mode);
  for (const auto& [path, st] : scan.files) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (left_as_is(e)) continue;
    bool other_stages = false;  // a conflict's sides: the add resolves it
    for (int stage = 1; stage <= 3 && !other_stages; ++stage)
      other_stages = git_index_get_bypath(index, path.c_str(), stage) != nullptr;
    if (e && !other_stages && entry_matches(e, st, index_time, trust_mode)) continue;
    if (!in_index(index, path)) {
      int ignored = 0;
      TRY(check(git_ignore_path_is_ignored(&ignored, repo, path.c_str())));
      if (ignored) continue;
    }
    if (!other_stages && unfiltered.add(path, st, e)) continue;
    TRY(check(git_index_add_bypath(index, path.c_str())));
  }
  return true;
}

GitError ignored_refusal(const std::vector<std::string>& ignored) {
  std::string list;
  for (const auto& p : ignored) list += (list.empty() ? "" : ", ") + lossy_utf8(p);
  return GitError::Message{translate("error.stage.ignored", {{"paths", list}})};
}

Result<bool, GitError> ignored_folder(git_repository* repo, git_index* index, const std::string& folder) {
  bool submodule = false;
  if (index_holds_below(index, folder, &submodule) || in_index(index, folder)) return false;
  int ignored = 0;
  TRY(check(git_ignore_path_is_ignored(&ignored, repo, (folder + "/").c_str())));
  return ignored != 0;
}

}  // namespace tarnwick::git
