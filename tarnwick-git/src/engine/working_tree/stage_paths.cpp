// Staging paths as git add -A stages them: each named file or folder by itself
// (stage_named.h), the whole working tree or what a named path cannot carry through
// libgit2's add-all (stage_add_all.h).
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/filters/filter_drivers.h"
#include "engine/filters/worktree_attributes.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/working_tree/stage_add_all.h"
#include "engine/working_tree/stage_named.h"
#include "engine/working_tree/staging_rules.h"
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
      TRY_ASSIGN(bool submodule, stage_named_submodule(raw(repo), index, p));
      if (submodule) continue;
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

}  // namespace tarnwick::git
