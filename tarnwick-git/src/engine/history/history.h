#pragma once
// The parents of commits as git reads them, and the engine's walks over them.
//
// The commits a shallow clone's "shallow" file lists (in the common git folder) are the
// clone's boundary: git takes them for roots, whatever parents their objects record, since
// the clone lacks those. libgit2 1.5 only tells whether a repository is shallow; its walks
// (revwalk, ahead/behind, merge bases) and git_commit_parent go through the boundary and fail
// on the first missing parent. So every walk and every parent the engine reads goes through
// History: the log, the branch comparison, ahead and behind, unpushed commits, merge bases,
// the merged commits of a blame, a commit's first parent for its diff and its merge mark.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/history/commit_graph.h"

namespace tarnwick::git {

class History {
 public:
  // The repository's history as it stands now: its shallow file read at this call.
  static History of(git_repository* repo);

  History(History&&) noexcept = default;
  History& operator=(History&&) = delete;
  History(const History&) = delete;

  git_repository* repo() const { return repo_; }
  bool is_boundary(const git_oid& id) const { return boundary_.count(id) > 0; }
  const std::unordered_set<git_oid, OidHash, OidEq>& boundary() const { return boundary_; }

  // What git reads for the commit: the commit that replaces it (refs/replace, as "git
  // replace" and "git replace --graft" make them), else the commit itself. Its id stays the
  // one asked for, as in git's log; its parents, times and texts are the replacement's.
  const git_commit* as_read(const git_commit* commit) const;
  // The replacements, "<replaced> <replacement>" a line in id order: a log is the same
  // for the same ones.
  std::string replacements_text() const;

  // The commit's parents in order: none for a root or a commit of the boundary.
  unsigned parent_count(const git_commit* commit) const;
  std::vector<git_oid> parents(const git_commit* commit) const;
  const git_oid* first_parent_id(const git_commit* commit) const;
  // The first parent looked up, or none.
  Result<CommitHandle, GitError> first_parent(const git_commit* commit) const;

  // git's commit-graph, which git (and so this) reads only in a repository that is not
  // shallow and replaces no commit; null when there is none. Opened on first use.
  const CommitGraph* graph() const;

  // The commit time and the parents of the commit `id`: from the commit-graph when it holds
  // the commit, else from the commit object.
  Result<std::int64_t, GitError> read(const git_oid& id, std::vector<git_oid>& parents) const;

 private:
  explicit History(git_repository* repo) : repo_(repo) {}
  git_repository* repo_;
  std::unordered_set<git_oid, OidHash, OidEq> boundary_;
  std::unordered_map<git_oid, git_oid, OidHash, OidEq> replaced_;  // replaced id, replacement id
  mutable std::unordered_map<git_oid, CommitHandle, OidHash, OidEq> replacements_;  // by replaced id, looked up
  mutable bool graph_tried_ = false;
  mutable std::optional<CommitGraph> graph_;
  mutable std::vector<std::uint32_t> positions_;
};

// The ids of the commits reachable from any of `from` and from none of `hidden`, newest
// commit time first, at most `limit` of them.
Result<std::vector<git_oid>, GitError> walk_ids_between(const History& history, std::span<const git_oid> from,
                                                        std::span<const git_oid> hidden, std::size_t limit);

// (commits only `local` reaches, commits only `upstream` reaches).
Result<std::pair<std::size_t, std::size_t>, GitError> ahead_behind(const History& history, const git_oid& local,
                                                                   const git_oid& upstream);

// The best common ancestor of two commits, as git merge-base answers it (of several, the
// newest); an error in the interface language when they share none.
Result<git_oid, GitError> merge_base(const History& history, const git_oid& one, const git_oid& two);

}  // namespace tarnwick::git
