// The commits that separate HEAD from another revision: those HEAD has and the other has
// not (ahead), and those the other has and HEAD has not (behind), newest first.
#include <span>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/history/commit_info.h"
#include "engine/history/history.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kComparisonLimit = 100;

// Every commit reachable from `from` and not from `hidden` (none: from nothing), newest
// commit time first, at most kComparisonLimit of them.
GitResult<std::vector<CommitInfo>> walk_between(const History& history, const git_oid* from, const git_oid* hidden) {
  TRY_ASSIGN(std::vector<git_oid> ids,
             walk_ids_between(history, std::span(from, 1), std::span(hidden, hidden ? 1 : 0), kComparisonLimit));
  std::vector<CommitInfo> out;
  for (const git_oid& id : ids) {
    git_commit* found = nullptr;
    TRY(check(git_commit_lookup(&found, history.repo(), &id)));
    CommitHandle commit(found);
    out.push_back(build_commit_info(commit.get(), history));
  }
  return out;
}

}  // namespace

GitResult<BranchComparison> DefaultGitEngine::compare_branch(Repository& repo, const std::string& branch) {
  git_repository* r = raw(repo);
  // On a branch with no commit yet nothing is ahead, and every commit of the other is behind.
  CommitHandle head_commit;
  if (!unborn_branch(r)) {
    TRY_ASSIGN(head_commit, head_commit_of(r));
  }

  TRY(check_name(branch));
  git_object* resolved = nullptr;
  TRY(check(git_revparse_single(&resolved, r, branch.c_str())));
  ObjectHandle other(resolved);
  git_object* other_peeled_raw = nullptr;
  TRY(check(git_object_peel(&other_peeled_raw, other.get(), GIT_OBJECT_COMMIT)));
  ObjectHandle other_commit(other_peeled_raw);

  const git_oid* mine = head_commit ? git_commit_id(head_commit.get()) : nullptr;
  const git_oid* theirs = git_object_id(other_commit.get());
  BranchComparison out;
  const History history = History::of(r);
  if (mine) {
    TRY_ASSIGN(out.ahead, walk_between(history, mine, theirs));
  }
  TRY_ASSIGN(out.behind, walk_between(history, theirs, mine));
  return out;
}

}  // namespace tarnwick::git
