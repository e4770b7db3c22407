// Branch reads through libgit2: the branch list with its remote-only entries, the current
// and the default branch, and the current branch against its upstream.
#include <limits>
#include <string_view>
#include <unordered_set>

#include "engine/branches/branch_lookup.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/history/commit_info.h"
#include "engine/history/history.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kUnpushedLimit = 10000;

// A remote-tracking branch's name without its remote: the text after the first '/', or the
// whole name when it has none (origin/feature/x gives feature/x).
std::string_view without_remote(std::string_view name) {
  std::size_t slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Every branch of one kind, in libgit2's iteration order: fn(name) for each name as
// libgit2 gives it (null when the name is not valid UTF-8).
template <class Fn>
Result<Unit, GitError> each_branch(git_repository* repo, git_branch_t kind, Fn&& fn) {
  git_branch_iterator* it = nullptr;
  TRY(check(git_branch_iterator_new(&it, repo, kind)));
  BranchIteratorHandle iterator(it);
  while (true) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, iterator.get());
    if (rc == GIT_ITEROVER) {
      git_error_clear();
      return Unit{};
    }
    TRY(check(rc));
    ReferenceHandle branch(ref);
    const char* name = nullptr;
    TRY(check(git_branch_name(&name, branch.get())));
    fn(name && is_utf8(name) ? std::optional<std::string_view>(name) : std::nullopt,
       name ? std::string_view(name) : std::string_view());
  }
}

// The current branch with its upstream, both peeled to their commits; none when HEAD is on
// no branch with a commit, or the branch has no upstream whose remote-tracking reference
// exists.
struct Tracking {
  ObjectHandle local, upstream;
};

Result<std::optional<Tracking>, GitError> current_tracking(DefaultGitEngine& engine, Repository& repo) {
  git_repository* r = raw(repo);
  // A branch with no commit yet is nothing ahead of or behind anything.
  if (unborn_branch(r)) return std::optional<Tracking>();
  TRY_ASSIGN(auto name, engine.head_branch_name(repo));
  if (!name) return std::optional<Tracking>();
  git_reference* found = nullptr;
  TRY(check(git_branch_lookup(&found, r, name->c_str(), GIT_BRANCH_LOCAL)));
  ReferenceHandle branch(found);
  git_reference* up = nullptr;
  int rc = git_branch_upstream(&up, branch.get());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return std::optional<Tracking>();
  }
  TRY(check(rc));
  ReferenceHandle upstream(up);
  git_object* local_commit = nullptr;
  TRY(check(git_reference_peel(&local_commit, branch.get(), GIT_OBJECT_COMMIT)));
  Tracking t;
  t.local.reset(local_commit);
  git_object* upstream_commit = nullptr;
  TRY(check(git_reference_peel(&upstream_commit, upstream.get(), GIT_OBJECT_COMMIT)));
  t.upstream.reset(upstream_commit);
  return std::optional<Tracking>(std::move(t));
}

std::uint32_t clamp_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

}  // namespace

GitResult<std::vector<BranchInfo>> DefaultGitEngine::list_branches(Repository& repo) {
  git_repository* r = raw(repo);
  // The current branch may have no commit yet (fresh from git init, or an orphan): it is
  // the current branch all the same, listed first, though no reference names it yet.
  std::optional<std::string> unborn = unborn_branch(r);
  std::string current;
  if (unborn) {
    current = *unborn;
  } else {
    git_reference* head = nullptr;
    TRY(check(git_repository_head(&head, r)));
    ReferenceHandle head_ref(head);
    const char* shorthand = git_reference_shorthand(head);
    current = shorthand && is_utf8(shorthand) ? std::string(shorthand) : std::string("HEAD");
  }

  // Remote-tracking branches: their names in walk order, and the names without remote.
  // A remote's symbolic default (origin/HEAD) and names that are empty or not UTF-8 take
  // no part.
  std::vector<std::string> remote_names;
  std::unordered_set<std::string> remote_short;
  TRY(each_branch(r, GIT_BRANCH_REMOTE, [&](std::optional<std::string_view> name, std::string_view) {
    if (!name || name->empty() || ends_with(*name, "/HEAD")) return;
    remote_short.emplace(without_remote(*name));
    remote_names.emplace_back(*name);
  }));

  std::vector<BranchInfo> out;
  std::unordered_set<std::string> local_names;
  if (unborn) {
    out.push_back(BranchInfo{current, true, remote_short.count(current) > 0});
    local_names.insert(current);
  }
  TRY(each_branch(r, GIT_BRANCH_LOCAL, [&](std::optional<std::string_view>, std::string_view bytes) {
    std::string name(bytes);
    BranchInfo info;
    info.is_current = name == current;
    info.has_remote = remote_short.count(name) > 0;
    info.name = name;
    local_names.insert(std::move(name));
    out.push_back(std::move(info));
  }));

  for (auto& name : remote_names) {
    if (local_names.count(std::string(without_remote(name)))) continue;
    out.push_back(BranchInfo{std::move(name), false, true});
  }
  return out;
}

GitResult<std::optional<std::string>> DefaultGitEngine::head_branch_name(Repository& repo) {
  // A branch with no commit yet is the current branch: the first commit lands on it.
  if (auto unborn = unborn_branch(raw(repo))) return unborn;
  git_reference* head = nullptr;
  if (git_repository_head(&head, raw(repo)) < 0) {
    git_error_clear();
    return std::optional<std::string>();
  }
  ReferenceHandle head_ref(head);
  if (git_reference_is_branch(head) != 1) return std::optional<std::string>();
  const char* shorthand = git_reference_shorthand(head);
  if (!shorthand || !is_utf8(shorthand)) return std::optional<std::string>();
  return std::optional<std::string>(shorthand);
}

GitResult<std::optional<std::string>> DefaultGitEngine::default_branch_name(Repository& repo) {
  git_repository* r = raw(repo);
  git_strarray remotes{};
  TRY(check(git_remote_list(&remotes, r)));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < remotes.count; ++i)
    if (remotes.strings[i] && is_utf8(remotes.strings[i])) names.emplace_back(remotes.strings[i]);
  git_strarray_dispose(&remotes);

  // The remote's own default: the last component of refs/remotes/<remote>/HEAD's target.
  for (const auto& remote : names) {
    const std::string ref_name = "refs/remotes/" + remote + "/HEAD";
    git_reference* found = nullptr;
    if (git_reference_lookup(&found, r, ref_name.c_str()) < 0) {
      git_error_clear();
      continue;
    }
    ReferenceHandle ref(found);
    const char* target = git_reference_symbolic_target(ref.get());
    if (!target || !is_utf8(target)) continue;
    std::string_view t(target);
    std::string_view last = t.substr(t.rfind('/') == std::string_view::npos ? 0 : t.rfind('/') + 1);
    if (!last.empty()) return std::optional<std::string>(std::string(last));
  }

  for (const char* candidate : {"main", "master", "trunk"}) {
    git_reference* found = nullptr;
    if (git_branch_lookup(&found, r, candidate, GIT_BRANCH_LOCAL) < 0) {
      git_error_clear();
      continue;
    }
    git_reference_free(found);
    return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>();
}

GitResult<SyncStatus> DefaultGitEngine::upstream_status(Repository& repo) {
  TRY_ASSIGN(auto tracking, current_tracking(*this, repo));
  if (!tracking) return SyncStatus{};
  TRY_ASSIGN(auto counts, ahead_behind(History::of(raw(repo)), *git_object_id(tracking->local.get()),
                                       *git_object_id(tracking->upstream.get())));
  return SyncStatus{clamp_u32(counts.first), clamp_u32(counts.second), true};
}

GitResult<std::vector<std::string>> DefaultGitEngine::unpushed_commit_ids(Repository& repo) {
  TRY_ASSIGN(auto tracking, current_tracking(*this, repo));
  std::vector<std::string> ids;
  if (!tracking) return ids;
  TRY_ASSIGN(std::vector<git_oid> walked,
             walk_ids_between(History::of(raw(repo)), std::span(git_object_id(tracking->local.get()), 1),
                              std::span(git_object_id(tracking->upstream.get()), 1), kUnpushedLimit));
  for (const git_oid& id : walked) ids.push_back(oid_hex(&id));
  return ids;
}

RemoteGuess guess_remote_branch(git_repository* repo, const std::string& name) {
  RemoteGuess guess;
  const RepoConfig config = RepoConfig::as_git_reads(repo);
  if (!config.flag("checkout.guess", true)) return guess;
  StrArrayGuard remotes;
  if (git_remote_list(&remotes.arr, repo) < 0) {
    git_error_clear();
    return guess;
  }
  const std::string branch_ref = "refs/heads/" + name;
  for (std::size_t i = 0; i < remotes.arr.count; ++i) {
    git_remote* raw_remote = nullptr;
    if (git_remote_lookup(&raw_remote, repo, remotes.arr.strings[i]) < 0) {
      git_error_clear();
      continue;
    }
    RemoteHandle remote(raw_remote);
    for (std::size_t k = 0; k < git_remote_refspec_count(remote.get()); ++k) {
      const git_refspec* spec = git_remote_get_refspec(remote.get(), k);
      if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH || !git_refspec_src_matches(spec, branch_ref.c_str()))
        continue;
      BufGuard tracking;
      if (git_refspec_transform(&tracking.buf, spec, branch_ref.c_str()) < 0) {
        git_error_clear();
        continue;
      }
      if (!find_reference(repo, tracking.str())) continue;
      guess.found.push_back(tracking.str());
      guess.remotes.push_back(remotes.arr.strings[i]);
      break;
    }
  }
  if (guess.found.size() == 1) {
    guess.chosen = guess.found.front();
  } else if (const auto preferred = config.text("checkout.defaultRemote")) {
    for (std::size_t i = 0; i < guess.remotes.size(); ++i)
      if (guess.remotes[i] == *preferred) guess.chosen = guess.found[i];
  }
  return guess;
}

}  // namespace tarnwick::git
