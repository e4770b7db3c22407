#pragma once
// Read-only view of git's commit-graph file (objects/info/commit-graph): each commit's
// parents, commit time and generation (topological level), without reading the commit
// objects. Only a single graph file of SHA-1 ids is used; anything else (no file, a split
// chain, another hash, a damaged file) gives no graph and the caller walks without it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

namespace tarnwick::git {

class CommitGraph {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The graph of the repository's object folder, or none.
  static std::optional<CommitGraph> open(const std::string& common_dir);

  CommitGraph(CommitGraph&& other) noexcept;
  CommitGraph& operator=(CommitGraph&&) = delete;
  CommitGraph(const CommitGraph&) = delete;
  ~CommitGraph();

  std::uint32_t size() const { return count_; }
  // The position of the commit, or kNone when the graph does not hold it.
  std::uint32_t find(const git_oid& id) const;
  git_oid oid(std::uint32_t pos) const;
  std::uint32_t generation(std::uint32_t pos) const;
  std::int64_t commit_time(std::uint32_t pos) const;
  // The positions of the commit's parents, in order; false when the file is inconsistent.
  bool parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const;

 private:
  CommitGraph() = default;
  const unsigned char* map_ = nullptr;
  std::size_t length_ = 0;
  const unsigned char* fanout_ = nullptr;
  const unsigned char* oids_ = nullptr;
  const unsigned char* data_ = nullptr;
  const unsigned char* edges_ = nullptr;
  std::size_t edge_count_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace tarnwick::git
