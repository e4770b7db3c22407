#include "engine/branches/other_worktrees.h"

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

// As large as a ref file is read anywhere.
constexpr std::uint64_t kLargestHead = 1 << 16;

// Whether the HEAD file of the git folder `dir` (closing '/') names `refname`.
bool head_file_names(const std::string& dir, const std::string& refname) {
  auto head = read_regular_file(dir + "HEAD", kLargestHead);
  return head.ok() && trim(head.value()) == "ref: " + refname;
}

}  // namespace

std::optional<std::string> other_worktree_on(git_repository* repo, const std::string& refname) {
  const std::string own = with_slash(git_repository_path(repo));
  const std::string common = with_slash(git_repository_commondir(repo));
  // The main working tree: HEAD in the common folder, its tree the folder holding ".git".
  if (own != common && head_file_names(common, refname)) {
    std::string top = common.substr(0, common.size() - 1);
    if (top.size() > 5 && top.compare(top.size() - 5, 5, "/.git") == 0) top.resize(top.size() - 5);
    return top;
  }
  StrArrayGuard names;
  if (git_worktree_list(&names.arr, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (std::size_t i = 0; i < names.arr.count; ++i) {
    const std::string dir = common + "worktrees/" + names.arr.strings[i] + "/";
    if (dir == own || !head_file_names(dir, refname)) continue;
    git_worktree* raw_worktree = nullptr;
    if (git_worktree_lookup(&raw_worktree, repo, names.arr.strings[i]) < 0) {
      git_error_clear();
      return dir;
    }
    const WorktreeHandle worktree(raw_worktree);
    return std::string(git_worktree_path(worktree.get()));
  }
  return std::nullopt;
}

GitError branch_in_other_worktree(const std::string& refname, const std::string& worktree) {
  std::string branch = refname;
  if (branch.rfind("refs/heads/", 0) == 0) branch.erase(0, 11);
  return GitError::Message{
      translate("error.branch.otherWorktree", {{"branch", lossy_utf8(branch)}, {"path", lossy_utf8(worktree)}})};
}

}  // namespace tarnwick::git
