// The commit log of HEAD, the commit record, and HEAD's commit id.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "engine/history/commit_graph.h"
#include "engine/history/commit_info.h"
#include "engine/history/commit_text.h"
#include "engine/history/history.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/head.h"

namespace tarnwick::git {
namespace {

// The text without its trailing Unicode white space; leading text stays.
std::string trim_end(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(t.data() + t.size() - text.data())));
}

// HEAD's history in the log's order: every commit after all of its children, and among the
// commits whose children are all listed, the newest commit time first (libgit2's
// topological and time sort). With git's commit-graph the walk is lazy: a commit's children
// are known once every commit of a higher generation has been read, so a page costs time
// in proportion to its depth, not to the whole history. Commits missing from the graph
// (made after it was written), and every commit when there is no graph, are read from the
// object database and count as the highest generation: without a graph the whole history is
// read before the first commit is given. Parents are the history's, so a shallow clone's
// boundary ends the walk.
class LazyWalk {
 public:
  LazyWalk(const History& history, const CommitGraph* graph)
      : repo_(history.repo()), history_(history), graph_(graph) {
    if (graph_) by_pos_.assign(graph_->size(), kNone);
  }

  Result<Unit, GitError> push(const git_oid& id) {
    TRY_ASSIGN(std::uint32_t n, node_of(id));
    ready_.push(ReadyEntry{nodes_[n].time, nodes_[n].seq, n});
    return Unit{};
  }

  // The next commit, or none at the end of the walk.
  Result<std::optional<git_oid>, GitError> next() {
    while (true) {
      while (!ready_.empty() && (nodes_[ready_.top().node].indegree > 0 || nodes_[ready_.top().node].emitted))
        ready_.pop();
      if (ready_.empty()) {
        if (unexplored_.empty()) return std::optional<git_oid>();
        TRY(explore_next());
        continue;
      }
      const std::uint32_t c = ready_.top().node;
      if (!nodes_[c].explored) {
        TRY(explore(c));
        continue;
      }
      // Children of c have a higher generation; once no unread commit has one, c has
      // all of its children counted. (Commits outside the graph share the highest
      // generation: all of them are read first.)
      if (!unexplored_.empty()) {
        std::uint32_t g = unexplored_.top().generation;
        if (g > nodes_[c].generation || (g == kInfinite && nodes_[c].generation == kInfinite)) {
          TRY(explore_next());
          continue;
        }
      }
      ready_.pop();
      Node& node = nodes_[c];
      node.emitted = true;
      for (std::uint32_t p : node.parents)
        if (--nodes_[p].indegree == 0) ready_.push(ReadyEntry{nodes_[p].time, nodes_[p].seq, p});
      return std::optional<git_oid>(node.id);
    }
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

  struct Node {
    git_oid id;
    std::uint32_t generation;
    std::int64_t time;
    std::uint32_t seq;
    std::uint32_t graph_pos;
    std::uint32_t indegree = 0;
    bool explored = false, emitted = false;
    std::vector<std::uint32_t> parents;
    std::vector<git_oid> parent_ids;  // read from the commit itself, for commits outside the graph
  };
  struct ReadyEntry {
    std::int64_t time;
    std::uint32_t seq, node;
    bool operator<(const ReadyEntry& o) const { return time != o.time ? time < o.time : seq > o.seq; }
  };
  struct UnexploredEntry {
    std::uint32_t generation, node;
    bool operator<(const UnexploredEntry& o) const { return generation < o.generation; }
  };
  // The node of a commit, made (and queued for reading) on first sight.
  Result<std::uint32_t, GitError> node_of(const git_oid& id) {
    std::uint32_t pos = graph_ ? graph_->find(id) : CommitGraph::kNone;
    if (pos != CommitGraph::kNone && by_pos_[pos] != kNone) return by_pos_[pos];
    if (pos == CommitGraph::kNone) {
      auto it = outside_.find(id);
      if (it != outside_.end()) return it->second;
    }
    Node n;
    n.id = id;
    n.seq = static_cast<std::uint32_t>(nodes_.size());
    n.graph_pos = pos;
    if (pos != CommitGraph::kNone) {
      n.generation = graph_->generation(pos);
      n.time = graph_->commit_time(pos);
    } else {
      git_commit* commit = nullptr;
      TRY(check(git_commit_lookup(&commit, repo_, &id)));
      CommitHandle owned(commit);
      n.generation = kInfinite;
      n.time = static_cast<std::int64_t>(git_commit_time(history_.as_read(commit)));
      n.parent_ids = history_.parents(commit);
    }
    const std::uint32_t index = n.seq;
    nodes_.push_back(std::move(n));
    if (pos != CommitGraph::kNone)
      by_pos_[pos] = index;
    else
      outside_.emplace(id, index);
    unexplored_.push(UnexploredEntry{nodes_[index].generation, index});
    return index;
  }

  Result<Unit, GitError> explore_next() {
    while (!unexplored_.empty() && nodes_[unexplored_.top().node].explored) unexplored_.pop();
    if (unexplored_.empty()) return Unit{};
    return explore(unexplored_.top().node);
  }

  // Reads the commit's parents and counts it as a child of each.
  Result<Unit, GitError> explore(std::uint32_t c) {
    nodes_[c].explored = true;
    std::vector<std::uint32_t> parents;
    if (nodes_[c].graph_pos != CommitGraph::kNone) {
      if (!graph_->parents(nodes_[c].graph_pos, positions_))
        return err(GitError::Git{GIT_ERROR_ODB, "the commit-graph file is inconsistent"});
      for (std::uint32_t pos : positions_) {
        TRY_ASSIGN(std::uint32_t p, node_of(graph_->oid(pos)));
        parents.push_back(p);
      }
    } else {
      std::vector<git_oid> ids = std::move(nodes_[c].parent_ids);
      for (const git_oid& id : ids) {
        TRY_ASSIGN(std::uint32_t p, node_of(id));
        parents.push_back(p);
      }
    }
    for (std::uint32_t p : parents) ++nodes_[p].indegree;
    nodes_[c].parents = std::move(parents);
    return Unit{};
  }

  git_repository* repo_;
  const History& history_;
  const CommitGraph* graph_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> by_pos_;
  std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> outside_;
  std::vector<std::uint32_t> positions_;
  std::priority_queue<ReadyEntry> ready_;
  std::priority_queue<UnexploredEntry> unexplored_;
};

// The log's order as far as the last walk of it went, for the few repositories read last: a
// page after the ones already given is taken from it, where a walk would go through every
// commit before the page again (and, without git's commit-graph, through the whole history
// for every page). A log is the same for the same HEAD and the same shallow boundary.
class LogOrders {
 public:
  struct Key {
    std::string folder;
    git_oid head;
    std::unordered_set<git_oid, OidHash, OidEq> boundary;
    std::string replacements;
    bool operator==(const Key& o) const {
      if (folder != o.folder || !git_oid_equal(&head, &o.head) || boundary.size() != o.boundary.size() ||
          replacements != o.replacements)
        return false;
      return std::all_of(boundary.begin(), boundary.end(), [&](const git_oid& id) { return o.boundary.count(id) > 0; });
    }
  };

  // The ids at [skip, end) when the order known of this log reaches `end` or the log's end;
  // false when it does not.
  bool take(const Key& key, std::size_t skip, std::size_t end, std::vector<git_oid>& out, std::size_t& known) {
    std::lock_guard lock(mutex_);
    known = 0;
    for (auto it = orders_.begin(); it != orders_.end(); ++it) {
      if (!(it->key == key)) continue;
      orders_.splice(orders_.begin(), orders_, it);
      const Order& order = orders_.front();
      known = order.ids.size();
      if (order.ids.size() < end && !order.complete) return false;
      for (std::size_t i = skip; i < end && i < order.ids.size(); ++i) out.push_back(order.ids[i]);
      return true;
    }
    return false;
  }

  void keep(Key key, std::vector<git_oid> ids, bool complete) {
    std::lock_guard lock(mutex_);
    for (auto it = orders_.begin(); it != orders_.end(); ++it)
      if (it->key == key) {
        if (it->ids.size() >= ids.size() && !complete) return;
        orders_.erase(it);
        break;
      }
    orders_.push_front(Order{std::move(key), std::move(ids), complete});
    if (orders_.size() > kRepositories) orders_.pop_back();
  }

 private:
  static constexpr std::size_t kRepositories = 4;
  struct Order {
    Key key;
    std::vector<git_oid> ids;
    bool complete;
  };
  std::mutex mutex_;
  std::list<Order> orders_;
};

LogOrders& log_orders() {
  static LogOrders orders;
  return orders;
}

// A walk goes on past the page asked to twice the order known (at least this many commits),
// so that paging through a long log walks it a few times, not once a page.
constexpr std::size_t kLeastWalk = 1000;

std::size_t add_saturated(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

CommitInfo build_commit_info(const git_commit* listed, const History& history) {
  CommitInfo info;
  info.oid = oid_hex(git_commit_id(listed));
  // Under its own id, with what replaces it.
  const git_commit* commit = history.as_read(listed);
  info.short_oid = info.oid.substr(0, 7);
  if (const git_signature* author = git_commit_author(commit)) {
    info.author = commit_text(commit, author->name);
    info.email = commit_text(commit, author->email);
    info.time = static_cast<std::int64_t>(author->when.time);
  }
  info.message = trim_end(commit_text(commit, git_commit_message(commit)));
  info.is_merge = history.parent_count(listed) >= 2;
  return info;
}

GitResult<std::vector<CommitInfo>> DefaultGitEngine::log_commits(Repository& repo, std::size_t skip,
                                                                 std::size_t limit) {
  git_repository* r = raw(repo);
  std::vector<CommitInfo> out;
  // A branch with no commit yet has an empty history, not a missing one.
  if (unborn_branch(r)) return out;
  git_oid head;
  TRY(check(git_reference_name_to_id(&head, r, "HEAD")));
  const History history = History::of(r);
  if (limit == 0) return out;
  const std::size_t end = add_saturated(skip, limit);
  const char* folder = git_repository_commondir(r);
  LogOrders::Key key{folder ? folder : "", head, history.boundary(), history.replacements_text()};
  std::vector<git_oid> ids;
  std::size_t known = 0;
  if (!log_orders().take(key, skip, end, ids, known)) {
    ids.clear();
    // The order is kept only as far as it has no gap: a failure while skipping counts as
    // skipped, one past the page ends the walk there.
    LazyWalk walk(history, history.graph());
    TRY(walk.push(head));
    const std::size_t until = std::max({end, add_saturated(known, known), kLeastWalk});
    std::vector<git_oid> order;
    bool whole = true, complete = false;
    for (std::size_t at = 0; at < until; ++at) {
      auto next = walk.next();
      if (!next.ok()) {
        if (at >= skip && at < end) return err(std::move(next).error());
        whole = false;
        if (at >= end) break;
        continue;
      }
      if (!next->has_value()) {
        complete = whole;
        break;
      }
      if (whole) order.push_back(**next);
      if (at >= skip && at < end) ids.push_back(**next);
    }
    if (!order.empty()) log_orders().keep(std::move(key), std::move(order), complete);
  }
  for (const git_oid& id : ids) {
    git_commit* commit = nullptr;
    TRY(check(git_commit_lookup(&commit, r, &id)));
    CommitHandle owned(commit);
    out.push_back(build_commit_info(commit, history));
  }
  return out;
}

Result<std::optional<std::string>, GitError> head_commit_id(Repository& repo) {
  git_reference* head = nullptr;
  int rc = git_repository_head(&head, raw(repo));
  if (rc == GIT_EUNBORNBRANCH) {
    git_error_clear();
    return std::optional<std::string>();
  }
  TRY(check(rc));
  ReferenceHandle head_ref(head);
  git_object* commit = nullptr;
  TRY(check(git_reference_peel(&commit, head, GIT_OBJECT_COMMIT)));
  ObjectHandle owned(commit);
  return std::optional<std::string>(oid_hex(git_object_id(commit)));
}

}  // namespace tarnwick::git
