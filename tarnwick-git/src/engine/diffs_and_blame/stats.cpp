// Changed-file statistics of commits, ranges and stashes, and single-file diffs of ranges
// and stashes.
#include <algorithm>
#include <unordered_set>

#include "engine/diffs_and_blame/diff.h"
#include "engine/remote/promisor.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

std::string status_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_MODIFIED: return "modified";
    case GIT_DELTA_RENAMED: return "renamed";
    default: return "other";
  }
}

// One FileChange per delta in libgit2's order. The counts come from each file's patch; a
// patch that cannot be counted gives 0 and 0, but a file whose content is not in the store
// fails the list: its counts are unknown, not zero.
Result<std::vector<FileChange>, GitError> build_file_changes(git_diff* diff) {
  std::vector<FileChange> out;
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (!delta) break;
    FileChange fc{delta_display_path(delta), status_of(delta->status), 0, 0};
    git_patch* patch = nullptr;
    const int made = git_patch_from_diff(&patch, diff, i);
    if (made == GIT_ENOTFOUND) {
      git_error_clear();
      return err(GitError::Message{translate("error.object.missing", {{"path", fc.path}})});
    }
    if (made == 0 && patch) {
      PatchHandle owned(patch);
      std::size_t context = 0, additions = 0, deletions = 0;
      if (git_patch_line_stats(&context, &additions, &deletions, patch) == 0) {
        fc.additions = static_cast<std::uint32_t>(additions);
        fc.deletions = static_cast<std::uint32_t>(deletions);
      }
    }
    git_error_clear();
    out.push_back(std::move(fc));
  }
  return out;
}

std::string stash_rev(std::uint32_t index, std::string_view ending) {
  return "stash@{" + std::to_string(index) + ending.data();
}

// The untracked-files tree of a stash entry; none when the stash saved none.
TreeHandle stash_untracked_tree(git_repository* repo, std::uint32_t index) {
  auto tree = revision_tree(repo, stash_rev(index, "}^3"));
  if (!tree.ok()) {
    git_error_clear();
    return nullptr;
  }
  return std::move(tree).value();
}

// Paths in component order: each component compared by its bytes, so "src/x" sorts before
// "src-b/y" although '-' is below '/' as a byte.
bool path_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

GitResult<std::vector<FileChange>> DefaultGitEngine::commit_file_stats(Repository& repo, const std::string& oid) {
  TRY(Promisor(repo, credential_helper_).for_commit_diff(oid));
  TRY_ASSIGN(auto trees, commit_trees(raw(repo), oid));
  TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), trees.first.get(), trees.second.get(), nullptr));
  return build_file_changes(diff.get());
}

GitResult<std::vector<FileChange>> DefaultGitEngine::range_file_stats(Repository& repo, const std::string& base,
                                                                      const std::string& head) {
  TRY(Promisor(repo, credential_helper_).for_revision_diff(base, head));
  TRY_ASSIGN(TreeHandle base_tree, revision_tree(raw(repo), base));
  TRY_ASSIGN(TreeHandle head_tree, revision_tree(raw(repo), head));
  TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), base_tree.get(), head_tree.get(), nullptr));
  return build_file_changes(diff.get());
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::range_file_diff(Repository& repo, const std::string& base,
                                                                     const std::string& head,
                                                                     const std::string& path) {
  TRY_ASSIGN(std::string git_path, single_file_path(path));
  TRY(Promisor(repo, credential_helper_).for_revision_diff(base, head, &git_path));
  TRY_ASSIGN(TreeHandle base_tree, revision_tree(raw(repo), base));
  TRY_ASSIGN(TreeHandle head_tree, revision_tree(raw(repo), head));
  return single_path_tree_diff(raw(repo), base_tree.get(), head_tree.get(), path, std::nullopt);
}

GitResult<std::vector<FileChange>> DefaultGitEngine::stash_file_stats(Repository& repo, std::uint32_t index) {
  TRY_ASSIGN(std::vector<FileChange> list, range_file_stats(repo, stash_rev(index, "}^"), stash_rev(index, "}")));
  if (TreeHandle untracked = stash_untracked_tree(raw(repo), index)) {
    TRY_ASSIGN(DiffHandle diff, diff_trees(raw(repo), nullptr, untracked.get(), nullptr));
    TRY_ASSIGN(std::vector<FileChange> extra, build_file_changes(diff.get()));
    std::unordered_set<std::string> tracked;
    tracked.reserve(list.size());
    for (const auto& fc : list) tracked.insert(fc.path);
    for (auto& fc : extra)
      if (!tracked.count(fc.path)) list.push_back(std::move(fc));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const FileChange& a, const FileChange& b) { return path_less(a.path, b.path); });
  return list;
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::stash_file_diff(Repository& repo, std::uint32_t index,
                                                                     const std::string& path) {
  TRY_ASSIGN(std::optional<FileDiff> tracked, range_file_diff(repo, stash_rev(index, "}^"), stash_rev(index, "}"), path));
  if (tracked) return tracked;
  TreeHandle untracked = stash_untracked_tree(raw(repo), index);
  if (!untracked) return std::optional<FileDiff>();
  return single_path_tree_diff(raw(repo), nullptr, untracked.get(), path, std::nullopt);
}

}  // namespace tarnwick::git
