#pragma once
// The objects a partial clone lacks, fetched from its promisor remote as git fetches them.
//
// A clone made with "--filter=blob:none" has no blob of the history but the files it checked
// out, one made with "--filter=tree:0" no tree either; git fetches what it needs on demand,
// libgit2 knows nothing of it. So before a diff, a file list, a blame or a switch reads the
// store, the objects it will read are listed and those the store lacks are fetched in as few
// git runs as the shape of the trees allows (one for the blobs, one for each level of trees
// still missing), the way git's own lazy fetch does: "git -c fetch.negotiationAlgorithm=noop
// fetch <remote> --no-tags --no-write-fetch-head --recurse-submodules=no --filter=...
// --stdin" with the ids on its input, from each promisor remote in turn until nothing is
// missing. A fetch that cannot bring them (the remote gone, no network) fails with a text of
// our own, never with a read that answers less. The fetch is a run the program starts by
// itself: it takes the user's transport settings, none of the repository's. In a
// repository that is no partial clone every call does nothing.
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// Whether a fetch lets the repository's other commands in while git runs (outside_locks): a
// write's keeps its locks, and only a read, which holds nothing another command could see
// half done, lets them go.
enum class FetchLocks { kKeep, kLetOthersIn };

// The global configuration file of a run that seal_lazy_fetch sealed, removed when this
// goes: kept for as long as the run goes.
class LazyFetchSeal {
 public:
  LazyFetchSeal() = default;
  explicit LazyFetchSeal(std::string file) : file_(std::move(file)) {}
  LazyFetchSeal(LazyFetchSeal&& other) noexcept : file_(std::exchange(other.file_, {})) {}
  LazyFetchSeal& operator=(LazyFetchSeal&& other) noexcept;
  ~LazyFetchSeal();

 private:
  std::string file_;
};

class Promisor {
 public:
  // The repository's promisor remotes as git tries them: each remote whose
  // remote.<name>.promisor is true, in the configuration's order, then the one that
  // extensions.partialClone names. `credential_helper` is our helper (credential_access).
  Promisor(Repository& repo, std::string credential_helper, FetchLocks locks = FetchLocks::kKeep);

  bool partial() const { return !remotes_.empty(); }

  // What a diff of the two trees reads (either may be null: the empty tree): the subtrees
  // where they differ and the blobs of both sides of each changed file, only along `git_path`
  // and its file when one is given.
  Result<Unit, GitError> for_tree_diff(const git_oid* old_tree, const git_oid* new_tree,
                                       const std::string* git_path = nullptr);
  // The same for a commit (the oid's text) against its first parent, and for two revisions.
  Result<Unit, GitError> for_commit_diff(std::string_view oid, const std::string* git_path = nullptr);
  Result<Unit, GitError> for_revision_diff(std::string_view base, std::string_view head,
                                           const std::string* git_path = nullptr);
  // What a checkout of `to` over `from` reads: every tree of `to` and the changed blobs.
  Result<Unit, GitError> for_checkout(const git_oid* from_tree, const git_oid* to_tree);
  // What git's blame of the file at `commit` reads: the file's versions in the commits of
  // its history that change it, and the trees on the way to them, as git lists them.
  Result<Unit, GitError> for_blame(const git_oid* commit, const std::string& git_path);

  // For a git run of a read, which git may have fetch by itself what it still finds missing
  // (a blame that follows a file across a rename reads the blobs under the old name, which
  // only git's own rename detection finds): the fetch git then starts takes what the fetches
  // here take, given through the run's environment, which git hands down to it. That is the
  // credential helpers and prompt program of credential_access, each promisor remote's
  // users_transport and no alternate-refs program; and git's own upload-pack for each
  // remote, which git takes from the first setting it reads, so from a global configuration
  // of the run's own that names it and then includes the user's (LazyFetchSeal). Nothing
  // changes in a repository that is no partial clone.
  Result<LazyFetchSeal, GitError> seal_lazy_fetch(GitCommand& command);

 private:
  using OidSet = std::unordered_set<git_oid, OidHash, OidEq>;
  bool present(const git_oid& id) const;
  // for_blame through a walk of the history here: every commit's trees along the path level
  // by level, fetched where missing, then the file's versions.
  Result<Unit, GitError> for_blame_by_walk(const git_oid* commit, const std::string& git_path);
  // Those of `ids` the store lacks, fetched with the filter (trees with "tree:0" come alone,
  // with "blob:none" with every tree below them); a failure when some stay missing.
  Result<Unit, GitError> fetch_missing(const OidSet& ids, const char* filter);
  // The remote's transport settings, the user's (users_transport), read once.
  Result<const TransportSettings*, GitError> transport_of(const std::string& remote);

  Repository& repo_;
  git_repository* raw_;
  OdbHandle odb_;
  std::string credential_helper_;
  FetchLocks locks_;
  std::vector<std::string> remotes_;
  std::map<std::string, TransportSettings> transport_;
};

}  // namespace tarnwick::git
