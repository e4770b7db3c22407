#include "engine/history/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>

#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/text.h"

namespace tarnwick::git {
namespace {

// Some six million boundary commits, one a line.
constexpr std::uint64_t kLargestBoundary = std::uint64_t(256) << 20;

std::string common_folder(git_repository* repo) {
  const char* dir = git_repository_commondir(repo);
  std::string folder = dir ? dir : "";
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// The ids the shallow file lists, one a line as git writes them; a missing file lists none.
std::unordered_set<git_oid, OidHash, OidEq> read_boundary(const std::string& folder) {
  std::unordered_set<git_oid, OidHash, OidEq> ids;
  // A link is followed, as git follows it; a named pipe is not waited on.
  const int fd = ::open((folder + "shallow").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ids;
  auto file = RegularFile::adopt(fd);
  if (!file.ok()) return ids;
  auto content = file->read_all(kLargestBoundary);
  if (!content.ok()) return ids;
  for (std::string_view line : split_fields(content.value(), '\n')) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    git_oid id;
    if (line.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, line.data(), line.size()) < 0) {
      git_error_clear();
      continue;
    }
    ids.insert(id);
  }
  return ids;
}

// As far as git follows a replacement that is replaced in its turn.
constexpr int kReplaceDepth = 5;

// git's replacements of objects: each ref under refs/replace/ (GIT_REPLACE_REF_BASE where
// set) named by the id of the object it replaces, with the id of the one that replaces it;
// none under GIT_NO_REPLACE_OBJECTS, as git then reads none.
std::unordered_map<git_oid, git_oid, OidHash, OidEq> read_replacements(git_repository* repo) {
  std::unordered_map<git_oid, git_oid, OidHash, OidEq> out;
  if (std::getenv("GIT_NO_REPLACE_OBJECTS")) return out;
  const char* base_env = std::getenv("GIT_REPLACE_REF_BASE");
  std::string base = base_env && *base_env ? base_env : "refs/replace/";
  if (base.back() != '/') base.push_back('/');
  git_reference_iterator* raw_iter = nullptr;
  if (git_reference_iterator_glob_new(&raw_iter, repo, (base + "*").c_str()) < 0) {
    git_error_clear();
    return out;
  }
  ReferenceIteratorHandle iter(raw_iter);
  git_reference* raw_ref = nullptr;
  while (git_reference_next(&raw_ref, iter.get()) == 0) {
    ReferenceHandle ref(raw_ref);
    const std::string_view name = git_reference_name(ref.get());
    const std::string_view hex = name.substr(std::min(base.size(), name.size()));
    git_oid from;
    const git_oid* to = git_reference_target(ref.get());
    if (hex.size() != GIT_OID_HEXSZ || !to || git_oid_fromstrn(&from, hex.data(), hex.size()) < 0) {
      git_error_clear();
      continue;
    }
    out.emplace(from, *to);
  }
  git_error_clear();
  return out;
}

// Commits painted from one or two sides, newest commit time first, as git paints them for
// its walks between two points and its merge bases. A commit passes the sides it carries to
// its parents when it is taken from the queue; a side that reaches a commit already taken
// flows on to its ancestors at once, so a commit whose clock ran behind its parents' is
// counted right once the walk reaches it.
class Paint {
 public:
  static constexpr std::uint8_t kOne = 1, kTwo = 2, kBoth = 3;
  // Below a commit that both sides reach: no merge base.
  static constexpr std::uint8_t kStale = 4;

  struct Node {
    git_oid id;
    std::int64_t time;
    std::uint32_t seq;
    std::uint8_t sides = 0;
    bool queued = false, taken = false;
    std::vector<git_oid> parents;
  };

  explicit Paint(const History& history) : history_(history) {}

  Result<Unit, GitError> start(const git_oid& id, std::uint8_t side) { return give(id, side); }

  // Takes commits until every queued one carries all of `done`, and then, as git does, on
  // while a queued commit is as new as the last one taken without them, and for a few more
  // (a commit whose clock ran behind may still give them to one taken already).
  Result<Unit, GitError> run(std::uint8_t done) {
    done_ = done;
    pending_ = 0;
    for (const Node& n : nodes_)
      if (n.queued && (n.sides & done_) != done_) ++pending_;
    std::int64_t last_open = std::numeric_limits<std::int64_t>::max();
    int slop = kSlop;
    while (!queue_.empty()) {
      if (pending_ == 0) {
        if (queue_.top().time >= last_open)
          slop = kSlop;
        else if (--slop < 0)
          break;
      }
      const std::uint32_t c = queue_.top().node;
      queue_.pop();
      Node& node = nodes_[c];
      node.queued = false;
      node.taken = true;
      if ((node.sides & done_) != done_) {
        --pending_;
        last_open = node.time;
      }
      taken_.push_back(c);
      std::uint8_t sides = node.sides & kBoth;
      if (sides == kBoth) sides |= kStale;
      // (give may add nodes and so move this one: its parents are read by index.)
      for (std::size_t i = 0; i < nodes_[c].parents.size(); ++i) {
        const git_oid parent = nodes_[c].parents[i];
        TRY(give(parent, sides));
      }
    }
    return Unit{};
  }

  // The commits taken, in the order they were taken.
  const std::vector<std::uint32_t>& taken() const { return taken_; }
  const Node& node(std::uint32_t n) const { return nodes_[n]; }

 private:
  static constexpr int kSlop = 5;

  struct Entry {
    std::int64_t time;
    std::uint32_t seq, node;
    bool operator<(const Entry& o) const { return time != o.time ? time < o.time : seq > o.seq; }
  };

  Result<std::uint32_t, GitError> node_of(const git_oid& id) {
    auto it = index_.find(id);
    if (it != index_.end()) return it->second;
    Node n;
    n.id = id;
    n.seq = static_cast<std::uint32_t>(nodes_.size());
    TRY_ASSIGN(n.time, history_.read(id, n.parents));
    nodes_.push_back(std::move(n));
    index_.emplace(id, nodes_.back().seq);
    return nodes_.back().seq;
  }

  // Adds the sides to the commit, and through commits already taken to their ancestors.
  Result<Unit, GitError> give(const git_oid& first, std::uint8_t first_sides) {
    std::vector<std::pair<git_oid, std::uint8_t>> todo{{first, first_sides}};
    while (!todo.empty()) {
      auto [id, sides] = todo.back();
      todo.pop_back();
      TRY_ASSIGN(std::uint32_t n, node_of(id));
      Node& node = nodes_[n];
      if ((node.sides & sides) == sides) continue;
      const bool was_done = (node.sides & done_) == done_;
      node.sides |= sides;
      if (node.taken) {
        std::uint8_t passed = node.sides & kBoth;
        if (passed == kBoth) passed |= kStale;
        for (const git_oid& p : node.parents) todo.emplace_back(p, passed);
        continue;
      }
      if (node.queued) {
        if (!was_done && (node.sides & done_) == done_) --pending_;
        continue;
      }
      node.queued = true;
      if ((node.sides & done_) != done_) ++pending_;
      queue_.push(Entry{node.time, node.seq, n});
    }
    return Unit{};
  }

  const History& history_;
  std::vector<Node> nodes_;
  std::unordered_map<git_oid, std::uint32_t, OidHash, OidEq> index_;
  std::priority_queue<Entry> queue_;
  std::vector<std::uint32_t> taken_;
  std::uint8_t done_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace

History History::of(git_repository* repo) {
  History h(repo);
  h.boundary_ = read_boundary(common_folder(repo));
  h.replaced_ = read_replacements(repo);
  return h;
}

const git_commit* History::as_read(const git_commit* commit) const {
  if (replaced_.empty()) return commit;
  const git_oid& id = *git_commit_id(commit);
  if (auto kept = replacements_.find(id); kept != replacements_.end()) return kept->second ? kept->second.get() : commit;
  // A replacement may be replaced in its turn, as far as git follows (five steps); one
  // that is no commit leaves the commit as it is.
  CommitHandle found;
  git_oid at = id;
  for (int depth = 0; depth < kReplaceDepth; ++depth) {
    auto next = replaced_.find(at);
    if (next == replaced_.end()) break;
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo_, &next->second) < 0) {
      git_error_clear();
      found.reset();
      break;
    }
    found.reset(raw_commit);
    at = next->second;
  }
  const git_commit* shown = found ? found.get() : commit;
  replacements_.emplace(id, std::move(found));
  return shown;
}

std::string History::replacements_text() const {
  std::vector<std::string> rows;
  rows.reserve(replaced_.size());
  for (const auto& [from, to] : replaced_) rows.push_back(oid_hex(&from) + " " + oid_hex(&to) + "\n");
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& row : rows) out += row;
  return out;
}

unsigned History::parent_count(const git_commit* commit) const {
  return is_boundary(*git_commit_id(commit)) ? 0 : git_commit_parentcount(as_read(commit));
}

std::vector<git_oid> History::parents(const git_commit* commit) const {
  std::vector<git_oid> out;
  const unsigned n = parent_count(commit);
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) out.push_back(*git_commit_parent_id(as_read(commit), i));
  return out;
}

const git_oid* History::first_parent_id(const git_commit* commit) const {
  return parent_count(commit) > 0 ? git_commit_parent_id(as_read(commit), 0) : nullptr;
}

Result<CommitHandle, GitError> History::first_parent(const git_commit* commit) const {
  const git_oid* id = first_parent_id(commit);
  if (!id) return CommitHandle();
  git_commit* parent = nullptr;
  TRY(check(git_commit_lookup(&parent, repo_, id)));
  return CommitHandle(parent);
}

const CommitGraph* History::graph() const {
  if (!graph_tried_) {
    graph_tried_ = true;
    // CommitGraph::open gives none in a shallow repository, as git reads no graph there;
    // nor does git read one where a commit is replaced, whose parents the graph does not
    // know.
    if (!replaced_.empty()) return nullptr;
    if (auto opened = CommitGraph::open(common_folder(repo_))) graph_.emplace(std::move(*opened));
  }
  return graph_ ? &*graph_ : nullptr;
}

Result<std::int64_t, GitError> History::read(const git_oid& id, std::vector<git_oid>& parents) const {
  parents.clear();
  if (const CommitGraph* g = graph()) {
    const std::uint32_t pos = g->find(id);
    if (pos != CommitGraph::kNone) {
      if (!g->parents(pos, positions_))
        return err(GitError::Git{GIT_ERROR_ODB, "the commit-graph file is inconsistent"});
      for (std::uint32_t p : positions_) parents.push_back(g->oid(p));
      return g->commit_time(pos);
    }
  }
  git_commit* found = nullptr;
  TRY(check(git_commit_lookup(&found, repo_, &id)));
  CommitHandle commit(found);
  parents = this->parents(found);
  return static_cast<std::int64_t>(git_commit_time(as_read(found)));
}

Result<std::vector<git_oid>, GitError> walk_ids_between(const History& history, std::span<const git_oid> from,
                                                        std::span<const git_oid> hidden, std::size_t limit) {
  Paint paint(history);
  for (const git_oid& id : hidden) TRY(paint.start(id, Paint::kTwo));
  for (const git_oid& id : from) TRY(paint.start(id, Paint::kOne));
  // Everything still queued is reachable from a hidden commit: the rest is known.
  TRY(paint.run(Paint::kTwo));
  std::vector<git_oid> ids;
  for (std::uint32_t n : paint.taken()) {
    if (ids.size() >= limit) break;
    if ((paint.node(n).sides & Paint::kBoth) == Paint::kOne) ids.push_back(paint.node(n).id);
  }
  return ids;
}

Result<std::pair<std::size_t, std::size_t>, GitError> ahead_behind(const History& history, const git_oid& local,
                                                                   const git_oid& upstream) {
  Paint paint(history);
  TRY(paint.start(local, Paint::kOne));
  TRY(paint.start(upstream, Paint::kTwo));
  TRY(paint.run(Paint::kBoth));
  std::size_t ahead = 0, behind = 0;
  for (std::uint32_t n : paint.taken()) {
    const std::uint8_t sides = paint.node(n).sides & Paint::kBoth;
    if (sides == Paint::kOne) ++ahead;
    if (sides == Paint::kTwo) ++behind;
  }
  return std::pair{ahead, behind};
}

Result<git_oid, GitError> merge_base(const History& history, const git_oid& one, const git_oid& two) {
  Paint paint(history);
  TRY(paint.start(one, Paint::kOne));
  TRY(paint.start(two, Paint::kTwo));
  // Until every queued commit lies below a commit both reach: the bases are taken by then.
  TRY(paint.run(Paint::kBoth | Paint::kStale));
  // The commits both reach that lie below no other such commit, newest first.
  for (std::uint32_t n : paint.taken()) {
    const std::uint8_t sides = paint.node(n).sides;
    if ((sides & Paint::kBoth) == Paint::kBoth && !(sides & Paint::kStale)) return paint.node(n).id;
  }
  return err(GitError::Message{translate("error.history.noMergeBase")});
}

}  // namespace tarnwick::git
