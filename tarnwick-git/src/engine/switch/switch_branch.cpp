// The branch switch's entry: which target a name means (a local branch, a remote-tracking
// branch whose local branch the switch makes, or any revision), what refuses the switch
// before any file is touched, and the target handed to switch_to (switch_checkout.h), which
// moves the working tree, the index and HEAD.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/branches/branch_lookup.h"
#include "engine/branches/other_worktrees.h"
#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/remote/promisor.h"
#include "engine/switch/switch_checkout.h"
#include "engine/switch/switch_submodules.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/write_safety/owner_mark.h"
#include "engine/write_safety/ref_update.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// libgit2 refuses to point HEAD at a branch that another worktree of the repository has
// checked out, but only after the tree was written. The same test made before any file is
// touched leaves the working tree as it was.
GitResult<Unit> refuse_branch_of_other_worktree(git_repository* repo, git_reference* branch) {
  ReferenceHandle head = find_reference(repo, "HEAD");
  if (!head || git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return Unit{};
  const char* current = git_reference_symbolic_target(head.get());
  if (current && std::string_view(current) == git_reference_name(branch)) return Unit{};
  if (auto elsewhere = other_worktree_on(repo, git_reference_name(branch)))
    return err(branch_in_other_worktree(git_reference_name(branch), *elsewhere));
  int out = git_branch_is_checked_out(branch);
  if (out < 0) return err(last_git_error());
  if (out == 1) return err(branch_in_other_worktree(git_reference_name(branch), git_repository_commondir(repo)));
  return Unit{};
}

// HEAD's text and name as they are: its file, and a branch's short name or a commit id, as
// the reflog names it.
struct HeadNow {
  std::string text;
  std::string name;
};
HeadNow head_now(git_repository* repo) {
  HeadNow out;
  out.text = ref_text(repo, "HEAD").value_or("");
  if (ReferenceHandle head = find_reference(repo, "HEAD")) {
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
      out.name = git_reference_symbolic_target(head.get());
      if (out.name.rfind("refs/heads/", 0) == 0) out.name.erase(0, 11);
    } else if (const git_oid* id = git_reference_target(head.get())) {
      out.name = git_oid_tostr_s(id);
    }
  }
  return out;
}

// HEAD's lock held by another program refuses the switch before anything changes (one a
// program of ours left when it was killed is cleared).
GitResult<Unit> refuse_locked_head(git_repository* repo) {
  std::string dir = git_repository_path(repo);
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  const std::string lock = ref_file(repo, "HEAD") + ".lock";
  struct stat st;
  if (::lstat(lock.c_str(), &st) != 0 || clear_lock_left_by_us(dir, lock)) return Unit{};
  return err(GitError::Message{translate("error.ref.locked", {{"path", lossy_utf8(lock)}})});
}

// The remote of a remote-tracking branch and the remote's own name of the branch, through
// the fetch refspec that maps it, as git sets a new branch's upstream.
GitResult<Unit> upstream_of(git_repository* repo, const char* tracking, std::string& remote_name,
                            std::string& merge) {
  BufGuard name;
  TRY(check(git_branch_remote_name(&name.buf, repo, tracking)));
  remote_name = name.str();
  git_remote* raw_remote = nullptr;
  TRY(check(git_remote_lookup(&raw_remote, repo, remote_name.c_str())));
  RemoteHandle remote(raw_remote);
  for (std::size_t i = 0; i < git_remote_refspec_count(remote.get()); ++i) {
    const git_refspec* spec = git_remote_get_refspec(remote.get(), i);
    if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH || !git_refspec_dst_matches(spec, tracking)) continue;
    BufGuard source;
    TRY(check(git_refspec_rtransform(&source.buf, spec, tracking)));
    merge = source.str();
    return Unit{};
  }
  return err(GitError::Git{GIT_ERROR_INVALID, std::string("no fetch refspec of the remote maps '") + tracking + "'"});
}

// A new branch `ref` has no room where a branch stands at one of its folders
// ("refs/heads/a" for "refs/heads/a/b") or below it; git refuses to make it.
GitResult<Unit> refuse_branch_in_the_way(git_repository* repo, const std::string& ref) {
  int valid = 0;
  if (git_reference_name_is_valid(&valid, ref.c_str()) < 0 || !valid) {
    git_error_clear();
    return err(GitError::Git{GIT_ERROR_REFERENCE, "the reference name '" + ref + "' is not valid"});
  }
  auto taken = [&](const std::string& other) {
    return GitError::Message{translate("error.switch.branchInTheWay",
                                       {{"name", lossy_utf8(ref.substr(11))}, {"other", lossy_utf8(other.substr(11))}})};
  };
  for (std::size_t slash = ref.find('/', 11); slash != std::string::npos; slash = ref.find('/', slash + 1))
    if (find_reference(repo, ref.substr(0, slash))) return err(taken(ref.substr(0, slash)));
  git_reference_iterator* raw = nullptr;
  TRY(check(git_reference_iterator_glob_new(&raw, repo, (ref + "/*").c_str())));
  ReferenceIteratorHandle it(raw);
  const char* below = nullptr;
  if (git_reference_next_name(&below, it.get()) == 0) return err(taken(below));
  git_error_clear();
  return Unit{};
}

}  // namespace

GitResult<Unit> DefaultGitEngine::switch_branch(Repository& repo, const std::string& name) {
  FilterScope filters(repo, FilterRuns::kUserWrite);
  TRY(check_name(name));
  git_repository* r = raw(repo);

  // The target: a local branch of that name; else, for a remote-tracking branch, the local
  // branch of its name without the remote (made at its commit, tracking it, when missing);
  // else, as git's switch guesses, the local branch of that name made from the one remote
  // that has a branch so named; else the name as a revision. Nothing is made before the
  // files are in place.
  std::string target = name;
  std::string upstream = name;  // the remote-tracking branch's short name
  ReferenceHandle remote_branch;
  if (!find_branch(r, name, GIT_BRANCH_LOCAL)) {
    const std::size_t slash = name.find('/');
    bool names_remote_branch = false;
    if (slash != std::string::npos && slash + 1 < name.size()) {
      if (auto found = find_branch(r, name, GIT_BRANCH_REMOTE)) {
        names_remote_branch = true;
        target = name.substr(slash + 1);
        if (!find_branch(r, target, GIT_BRANCH_LOCAL)) remote_branch = std::move(found);
      }
    }
    if (!names_remote_branch) {
      const RemoteGuess guess = guess_remote_branch(r, name);
      if (!guess.chosen.empty()) {
        remote_branch = find_reference(r, guess.chosen);
        upstream = guess.chosen.substr(std::string_view("refs/remotes/").size());
      } else if (guess.found.size() > 1) {
        std::string remotes;
        for (const auto& remote : guess.remotes) remotes += (remotes.empty() ? "" : ", ") + remote;
        return err(GitError::Message{
            translate("error.switch.severalRemotes", {{"name", lossy_utf8(name)}, {"remotes", lossy_utf8(remotes)}})});
      }
    }
  }

  // A local branch is checked out at its own commit, even when a tag of the same name
  // exists (the revision parser would take the tag, and HEAD would then name a branch
  // whose tree is not the one on disk).
  ReferenceHandle branch = remote_branch ? nullptr : find_reference(r, "refs/heads/" + target);
  ObjectHandle object;
  if (branch || remote_branch) {
    if (branch) TRY(refuse_branch_of_other_worktree(r, branch.get()));
    git_object* peeled = nullptr;
    TRY(check(git_reference_peel(&peeled, (branch ? branch : remote_branch).get(), GIT_OBJECT_COMMIT)));
    object.reset(peeled);
  } else {
    git_object* resolved = nullptr;
    git_reference* named = nullptr;
    if (int rc = git_revparse_ext(&resolved, &named, r, target.c_str()); rc == GIT_ENOTFOUND) {
      git_error_clear();
      return err(GitError::Message{translate("error.switch.notFound", {{"name", lossy_utf8(name)}})});
    } else {
      TRY(check(rc));
    }
    object.reset(resolved);
    const ReferenceHandle named_ref(named);  // the reference the revision names, if any: unused
  }

  // HEAD names a commit (a tag's, never the tag): a target that peels to none is refused
  // before the checkout.
  git_object* peeled = nullptr;
  TRY(check(git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT)));
  ObjectHandle commit(peeled);

  SwitchTarget to;
  to.tree_ish = object.get();
  to.commit = git_object_id(commit.get());
  to.label = target;
  const std::string ref = branch ? git_reference_name(branch.get()) : remote_branch ? "refs/heads/" + target : "";
  if (remote_branch) {
    TRY(refuse_branch_in_the_way(r, ref));
    to.created = ref;
    to.upstream = upstream;
    TRY(upstream_of(r, git_reference_name(remote_branch.get()), to.upstream_remote, to.upstream_merge));
  }
  to.head_after = ref.empty() ? std::string(git_oid_tostr_s(to.commit)) + "\n" : "ref: " + ref + "\n";
  const HeadNow head = head_now(r);
  to.reflog = "checkout: moving from " + head.name + " to " + (ref.empty() ? git_oid_tostr_s(to.commit) : target);
  TRY(refuse_locked_head(r));
  // In a partial clone, what the checkout reads is fetched first (git runs: before the
  // index lock is taken).
  ObjectHandle before = head_peeled(r, GIT_OBJECT_COMMIT);
  TRY(Promisor(repo, credential_helper_, FetchLocks::kKeep)
          .for_checkout(before ? git_commit_tree_id(reinterpret_cast<git_commit*>(before.get())) : nullptr,
                        git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get()))));
  // Under submodule.recurse the submodules move with it, judged before anything moves.
  std::vector<SubmoduleMove> submodules;
  if (recurses_into_submodules(r)) {
    git_tree* target_tree = nullptr;
    TRY(check(git_commit_tree(&target_tree, reinterpret_cast<git_commit*>(commit.get()))));
    const TreeHandle owned_tree(target_tree);
    TRY_ASSIGN(submodules, submodule_moves(r, target_tree, target));
  }
  TRY(switch_to(r, to, head.text));
  return move_submodules(r, submodules, target);
}

}  // namespace tarnwick::git
