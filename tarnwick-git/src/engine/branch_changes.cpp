// Branch changes through libgit2: switching to a local or remote-tracking branch (or any
// revision), creating a branch at HEAD, deleting a local branch, and the commits that
// separate HEAD from another revision.
#include <string_view>

#include "engine/commit_info.h"
#include "engine/libgit2.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kComparisonLimit = 100;

// The branch of that kind, or none when libgit2 finds none (any lookup failure counts as
// "no such branch": the caller's next step answers for the name).
ReferenceHandle find_branch(git_repository* repo, const std::string& name, git_branch_t kind) {
  git_reference* found = nullptr;
  if (git_branch_lookup(&found, repo, name.c_str(), kind) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

ReferenceHandle find_reference(git_repository* repo, const std::string& name) {
  git_reference* found = nullptr;
  if (git_reference_lookup(&found, repo, name.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

// A local branch for a remote-tracking one, at its commit, tracking it. Never overwrites.
GitResult<Unit> create_tracking_branch(git_repository* repo, git_reference* remote_branch,
                                       const std::string& local_name, const std::string& remote_name) {
  git_object* peeled = nullptr;
  TRY(check(git_reference_peel(&peeled, remote_branch, GIT_OBJECT_COMMIT)));
  ObjectHandle commit(peeled);
  git_reference* created = nullptr;
  TRY(check(git_branch_create(&created, repo, local_name.c_str(), reinterpret_cast<git_commit*>(commit.get()), 0)));
  ReferenceHandle branch(created);
  TRY(check(git_branch_set_upstream(branch.get(), remote_name.c_str())));
  return Unit{};
}

// libgit2 refuses to point HEAD at a branch that another worktree of the repository has
// checked out, but only after the tree was written. The same test made before any file is
// touched leaves the working tree as it was.
GitResult<Unit> refuse_branch_of_other_worktree(git_repository* repo, git_reference* branch) {
  git_reference* head = nullptr;
  if (git_reference_lookup(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return Unit{};
  }
  ReferenceHandle head_ref(head);
  if (git_reference_type(head) != GIT_REFERENCE_SYMBOLIC) return Unit{};
  const char* current = git_reference_symbolic_target(head);
  if (current && std::string_view(current) == git_reference_name(branch)) return Unit{};
  int out = git_branch_is_checked_out(branch);
  if (out < 0) return err(last_git_error());
  if (out == 1)
    return err(GitError::Git{GIT_ERROR_REPOSITORY, std::string("cannot set HEAD to reference '") +
                                                       git_reference_name(branch) +
                                                       "' as it is the current HEAD of a linked repository."});
  return Unit{};
}

// Every commit reachable from `from` and not from `hidden`, in libgit2's walk order, at
// most kComparisonLimit of them.
GitResult<std::vector<CommitInfo>> walk_between(git_repository* repo, const git_oid* from, const git_oid* hidden) {
  TRY_ASSIGN(std::vector<git_oid> ids, walk_ids_between(repo, from, hidden, kComparisonLimit));
  std::vector<CommitInfo> out;
  for (const git_oid& id : ids) {
    git_commit* found = nullptr;
    TRY(check(git_commit_lookup(&found, repo, &id)));
    CommitHandle commit(found);
    out.push_back(build_commit_info(commit.get()));
  }
  return out;
}

}  // namespace

GitResult<Unit> DefaultGitEngine::switch_branch(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  git_repository* r = raw(repo);

  // The target: a local branch of that name; else, for a remote-tracking branch, the local
  // branch of its name without the remote (made at its commit, tracking it, when missing);
  // else the name as a revision.
  std::string target = name;
  if (!find_branch(r, name, GIT_BRANCH_LOCAL)) {
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos && slash + 1 < name.size()) {
      if (auto remote_branch = find_branch(r, name, GIT_BRANCH_REMOTE)) {
        target = name.substr(slash + 1);
        if (!find_branch(r, target, GIT_BRANCH_LOCAL))
          TRY(create_tracking_branch(r, remote_branch.get(), target, name));
      }
    }
  }

  // A local branch is checked out at its own commit, even when a tag of the same name
  // exists (the revision parser would take the tag, and HEAD would then name a branch
  // whose tree is not the one on disk).
  ReferenceHandle branch = find_reference(r, "refs/heads/" + target);
  ObjectHandle object;
  if (branch) {
    TRY(refuse_branch_of_other_worktree(r, branch.get()));
    git_object* peeled = nullptr;
    TRY(check(git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT)));
    object.reset(peeled);
  } else {
    git_object* resolved = nullptr;
    git_reference* ref = nullptr;
    TRY(check(git_revparse_ext(&resolved, &ref, r, target.c_str())));
    object.reset(resolved);
    git_reference_free(ref);
  }

  {
    // The checkout reads and writes the index: under git's lock until the new one is in place.
    TRY_ASSIGN(LockedIndex locked, LockedIndex::take(r));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    TRY(check(git_checkout_tree(r, object.get(), &options)));
    TRY(locked.write());
  }

  if (branch) return check(git_repository_set_head(r, git_reference_name(branch.get())));
  return check(git_repository_set_head_detached(r, git_object_id(object.get())));
}

GitResult<Unit> DefaultGitEngine::create_branch_at_head(Repository& repo, const std::string& name, bool checkout) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  {
    TRY_ASSIGN(CommitHandle commit, head_commit_of(r));
    git_reference* created = nullptr;
    TRY(check(git_branch_create(&created, r, name.c_str(), commit.get(), 0)));
    git_reference_free(created);
  }
  if (!checkout) return Unit{};
  return switch_branch(repo, name);
}

GitResult<Unit> DefaultGitEngine::delete_local_branch(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  git_repository* r = raw(repo);
  // Untranslated on purpose: delete_branch answers this one fixed text in every interface language.
  if (!find_branch(r, name, GIT_BRANCH_LOCAL) && find_branch(r, name, GIT_BRANCH_REMOTE))
    return err(GitError::Message{name + " solo existe en el remoto: bórrala desde el servidor"});
  git_reference* found = nullptr;
  TRY(check(git_branch_lookup(&found, r, name.c_str(), GIT_BRANCH_LOCAL)));
  ReferenceHandle branch(found);
  return check(git_branch_delete(branch.get()));
}

GitResult<BranchComparison> DefaultGitEngine::compare_branch(Repository& repo, const std::string& branch) {
  git_repository* r = raw(repo);
  TRY_ASSIGN(CommitHandle head_commit, head_commit_of(r));

  TRY(check_name(branch));
  git_object* resolved = nullptr;
  TRY(check(git_revparse_single(&resolved, r, branch.c_str())));
  ObjectHandle other(resolved);
  git_object* other_peeled_raw = nullptr;
  TRY(check(git_object_peel(&other_peeled_raw, other.get(), GIT_OBJECT_COMMIT)));
  ObjectHandle other_commit(other_peeled_raw);

  const git_oid* mine = git_commit_id(head_commit.get());
  const git_oid* theirs = git_object_id(other_commit.get());
  BranchComparison out;
  TRY_ASSIGN(out.ahead, walk_between(r, mine, theirs));
  TRY_ASSIGN(out.behind, walk_between(r, theirs, mine));
  return out;
}

}  // namespace tarnwick::git
