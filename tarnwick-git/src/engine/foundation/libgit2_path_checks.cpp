/*
 * Decides, before files are discarded or checked out, whether a path belongs to another repository
 * or to the git folders themselves. The checks ask the tree and the index first where they have
 * them, then the disk with lstat, so that a link is seen as a link; they change nothing and answer
 * with a translated refusal. Paths are relative to the working tree and are joined to the root as
 * they stand, so the root must end with '/'.
 */
#include "engine/foundation/libgit2_path_checks.h"

#include <sys/stat.h>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

Result<std::string, GitError> to_git_path(std::string_view path) {
  // libgit2 takes C strings, so a NUL would cut the path short and name another file.
  if (has_nul(path)) return err(nul_byte_error());
  return std::string(path);
}

// Answers a refusal only for a real folder on disk that neither index nor tree knows and that has
// a .git entry. Either of the two may be null and is then passed over.
std::optional<GitError> nested_repository(git_tree* tree, git_index* index, const std::string& root,
                                          const std::string& git_dir, std::string_view path) {
  std::string folder(path);
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty() || has_nul(folder) || !check_worktree_path(folder).ok()) return std::nullopt;
  std::size_t at = 0;
  // Looks for an entry at the folder's own path, such as a gitlink, then for one below it. The
  // added '/' keeps "library/x" from counting as content of "lib".
  if (index && (git_index_get_bypath(index, folder.c_str(), 0) ||
                git_index_find_prefix(&at, index, (folder + "/").c_str()) == 0))
    return std::nullopt;
  git_error_clear();
  if (tree) {
    git_tree_entry* e = nullptr;
    if (git_tree_entry_bypath(&e, tree, folder.c_str()) == 0) {
      git_tree_entry_free(e);
      return std::nullopt;
    }
    git_error_clear();
  }
  // The folder itself, never a link to one, and nothing on the way a link.
  struct stat st;
  const std::string full = root + folder;
  if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !refuse_beyond_symlink(root, folder).ok())
    return std::nullopt;
  const std::string dot = full + "/.git";
  // Whatever kind of entry .git is, its presence is enough; a regular file is read further only to
  // choose the message.
  if (::lstat(dot.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) {
    constexpr std::string_view kGitdir = "gitdir: ";
    // Tells a submodule's leftover folder by where its .git file leads. For "lib" holding "gitdir:
    // ../.git/modules/lib", the line's end is cut, the relative path is joined to the folder, and
    // the resolved result starts with the git folder's "/modules/".
    const auto text = read_small_file(dot, 64 * 1024);
    if (text && text->rfind(kGitdir, 0) == 0) {
      std::string named = text->substr(kGitdir.size());
      named = named.substr(0, named.find('\n'));
      if (!named.empty() && named.back() == '\r') named.pop_back();
      if (!named.empty() && named.front() != '/') named = full + "/" + named;
      const std::string modules = resolved_folder(git_dir) + "/modules/";
      if (resolved_folder(named).rfind(modules, 0) == 0)
        return GitError::Message{translate("error.discard.leftSubmodule", {{"path", lossy_utf8(folder)}})};
    }
  }
  // Reached by a .git folder, a .git file that cannot be read or lacks the prefix, and one that
  // leads elsewhere.
  return GitError::Message{translate("error.discard.nestedRepository", {{"path", lossy_utf8(folder)}})};
}

// Tests each folder above the path from the top down: for "a/b/c.txt" that is "a", then "a/b". The
// path itself is not tested, so a path naming the submodule passes.
Result<Unit, GitError> refuse_in_submodule(git_tree* tree, git_index* index, const std::optional<std::string>& root,
                                           const std::string& path) {
  auto folder_on_disk = [](const std::string& full) {
    struct stat st;
    return ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // Turns false at the first folder missing from disk or not a real folder, since nothing below it
  // needs an lstat then. Tree and index are still asked for the deeper ones.
  bool on_disk_so_far = root.has_value();
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    bool gitlink = false;
    if (tree) {
      git_tree_entry* e = nullptr;
      if (git_tree_entry_bypath(&e, tree, folder.c_str()) == 0) {
        const TreeEntryHandle entry(e);
        gitlink = git_tree_entry_filemode(e) == GIT_FILEMODE_COMMIT;
      } else {
        git_error_clear();
      }
    }
    if (!gitlink && index) {
      const git_index_entry* e = git_index_get_bypath(index, folder.c_str(), 0);
      gitlink = e && e->mode == GIT_FILEMODE_COMMIT;
    }
    if (!gitlink && on_disk_so_far) {
      const std::string full = *root + folder;
      on_disk_so_far = folder_on_disk(full);
      struct stat st;
      // A repository that neither tree nor index records as a gitlink is caught by its .git entry.
      gitlink = on_disk_so_far && ::lstat((full + "/.git").c_str(), &st) == 0;
    }
    if (gitlink)
      return err(GitError::Message{
          translate("error.discard.submodule", {{"path", lossy_utf8(path)}, {"submodule", lossy_utf8(folder)}})});
  }
  return Unit{};
}

// Compares what the two trees hold at each git folder's place inside the working tree. An entry
// added, removed or changed there is refused; the same id on both sides, or nothing on either,
// passes.
Result<Unit, GitError> refuse_checkout_in_git_folders(git_repository* repo, git_tree* from, git_tree* to) {
  const char* workdir = git_repository_workdir(repo);
  const GitFolders folders(workdir ? std::optional<std::string>(workdir) : std::nullopt, git_repository_path(repo),
                           git_repository_commondir(repo));
  // What a tree holds at a folder's place, or at a folder above it (a file there would take
  // the folder's place): none, or the entry's id.
  auto held = [](git_tree* tree, const std::string& place) -> std::optional<git_oid> {
    if (!tree) return std::nullopt;
    for (std::size_t slash = 0; slash != std::string::npos;) {
      // For "a/b" the first round looks at "a" and the second, with no slash left, at the whole
      // path.
      slash = place.find('/', slash + 1);
      const std::string at = place.substr(0, slash);
      git_tree_entry* e = nullptr;
      if (git_tree_entry_bypath(&e, tree, at.c_str()) < 0) {
        git_error_clear();
        return std::nullopt;
      }
      const TreeEntryHandle entry(e);
      // Copied, because the entry that owns the id is freed at the end of the round.
      const git_oid id = *git_tree_entry_id(e);
      const bool folder = git_tree_entry_type(e) == GIT_OBJECT_TREE;
      // A file or gitlink higher up ends the walk with its own id, as it takes the place of the
      // folders below.
      if (!folder || slash == std::string::npos) return id;
    }
    return std::nullopt;
  };
  for (const std::string& place : folders.inside_worktree()) {
    const auto before = held(from, place);
    const auto after = held(to, place);
    if (!before && !after) continue;
    if (before && after && git_oid_equal(&*before, &*after)) continue;
    return err(GitError::Message{translate(
        "error.path.repositoryFolder",
        {{"path", lossy_utf8(place)}, {"folder", lossy_utf8(resolved_folder(workdir) + "/" + place)}})});
  }
  return Unit{};
}

}  // namespace tarnwick::git
