/*
 * Turns commits into maps from path to blob id, and hashes working files to ids that compare with
 * them. A missing commit or tree passes through as null, so parent_of(), tree_of() and blobs_of()
 * chain without checks and end in an empty map.
 */
#include "engine/write_safety/tree_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/filters/worktree_hash.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {

Blobs blobs_of(git_tree* tree) {
  Blobs out;
  if (!tree) return out;
  auto add = [](const char* root, const git_tree_entry* e, void* payload) -> int {
    // Folders and submodules are no blobs and get no entry. The walk gives `root` with its
    // trailing slash: "src/" and "a.c" make "src/a.c".
    if (git_tree_entry_type(e) == GIT_OBJECT_BLOB)
      (*static_cast<Blobs*>(payload))[std::string(root) + git_tree_entry_name(e)] = *git_tree_entry_id(e);
    return 0;
  };
  if (git_tree_walk(tree, GIT_TREEWALK_PRE, add, &out) < 0) git_error_clear();
  return out;
}

TreeHandle tree_of(git_commit* commit) {
  git_tree* tree = nullptr;
  if (!commit || git_commit_tree(&tree, commit) < 0) {
    git_error_clear();
    return nullptr;
  }
  return TreeHandle(tree);
}

CommitHandle parent_of(git_commit* commit, unsigned n) {
  git_commit* parent = nullptr;
  if (!commit || n >= git_commit_parentcount(commit) || git_commit_parent(&parent, commit, n) < 0) {
    git_error_clear();
    return nullptr;
  }
  return CommitHandle(parent);
}

std::optional<git_oid> staged_id(git_repository* repo, const std::string& root, const std::string& path) {
  const std::string full = root + path;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    // readlink cuts a long target without an error, so one spare byte shows it: for size 5 the
    // buffer holds 6, and reading 6 means the link changed after lstat.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    git_oid id;
    if (n < 0 || static_cast<std::size_t>(n) >= target.size() ||
        git_odb_hash(&id, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    return id;
  }
  auto file = RegularFile::open(full);
  if (!file.ok()) return std::nullopt;
  return hash_as_staged(repo, path, *file, GIT_FILTER_ALLOW_UNSAFE);
}

}  // namespace tarnwick::git
