/*
 * Answers what staging asks about a path: whether a named path covers it, its flags hold it back,
 * the index has it, or another repository owns it.
 */
#include "engine/working_tree/staging_rules.h"

#include <set>
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

// As libgit2's add-all callback, 0 takes the path and 1 skips it.
int only_named(const char* path, const char* /*matched_pathspec*/, void* payload) {
  const auto& named = *static_cast<const std::set<std::string>*>(payload);
  std::string_view p(path);
  if (named.count(std::string(p))) return 0;
  // Looks up each parent folder, shortest first: "a/b/c" tries "a", then "a/b", so naming "a/b"
  // takes it but not "a/bc".
  for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
    if (named.count(std::string(p.substr(0, slash)))) return 0;
  return 1;
}

bool skips_worktree(const git_index_entry* entry) {
  return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool left_as_is(const git_index_entry* entry) {
  // The second flag is git's assume-unchanged bit; a null entry gives false.
  return skips_worktree(entry) || (entry && (entry->flags & GIT_INDEX_ENTRY_VALID) != 0);
}

GitError not_a_file(const std::string& path) {
  return GitError::Message{translate("error.stage.notAFile", {{"path", lossy_utf8(path)}})};
}

bool in_index(git_index* index, const std::string& path) {
  // A conflicted path has entries only at stages 1 to 3, so stage 0 alone would miss it.
  for (int stage = 0; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

Result<Unit, GitError> refuse_in_other_repositories(git_repository* repo, git_index* index,
                                                    const std::optional<std::string>& root,
                                                    const std::vector<std::string>& paths) {
  if (paths.empty()) return Unit{};
  // One lookup of HEAD's tree serves every path.
  ObjectHandle head_tree = head_peeled(repo, GIT_OBJECT_TREE);
  for (const auto& p : paths)
    TRY(refuse_in_submodule(reinterpret_cast<git_tree*>(head_tree.get()), index, root, p));
  return Unit{};
}

}  // namespace tarnwick::git
