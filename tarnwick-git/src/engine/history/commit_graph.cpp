/*
 * Maps the commit-graph file into memory and answers questions about commits straight from its
 * bytes, with no copy of the tables. Opening checks the header and the chunk table once and keeps
 * pointers into the mapping, which the object owns and its destructor unmaps. A lookup turns an id
 * into a row position; the other reads take such a position, which must be below size(), and
 * parents come back as positions too, so a walk can stay inside the graph.
 */
#include "engine/history/commit_graph.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

constexpr std::size_t kOidSize = 20;
constexpr std::size_t kDataSize = kOidSize + 16;  // tree, parent 1, parent 2, generation and time
constexpr std::uint32_t kNoParent = 0x70000000;
constexpr std::uint32_t kExtraEdges = 0x80000000;

// Big-endian, and read bytewise since the file promises no alignment: 00 00 01 02 gives 258. Each
// byte is widened first so that the shift by 24 stays unsigned.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

std::uint32_t chunk_id(const char* s) { return be32(reinterpret_cast<const unsigned char*>(s)); }

}  // namespace

std::optional<CommitGraph> CommitGraph::open(const std::string& common_dir) {
  std::string folder = common_dir;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string path = folder + "objects/info/commit-graph";
  // Replacements and grafts change parents; git itself then ignores the graph.
  struct stat st;
  // Mere presence counts, so even an empty refs/replace folder turns the graph off.
  if (::stat((folder + "shallow").c_str(), &st) == 0 || ::stat((folder + "info/grafts").c_str(), &st) == 0 ||
      ::stat((folder + "refs/replace").c_str(), &st) == 0)
    return std::nullopt;
  // Opened as every file of the git folder is (a named pipe there is never waited on, a
  // link at its place is no graph), and mapped rather than read. Without it the walks read
  // the commits themselves.
  auto file = RegularFile::open(path);
  // The fixed header and one table entry must fit before any byte of them is read.
  if (!file.ok() || file->status().st_size < 8 + 12) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(file->status().st_size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (map == MAP_FAILED) return std::nullopt;

  // From here g owns the mapping, so each early return below unmaps it.
  CommitGraph g;
  g.map_ = static_cast<const unsigned char*>(map);
  g.length_ = length;
  const unsigned char* m = g.map_;
  // Header: "CGPH", version 1, hash version 1 (SHA-1), chunk count, base graph count 0.
  if (std::memcmp(m, "CGPH", 4) != 0 || m[4] != 1 || m[5] != 1 || m[7] != 0) return std::nullopt;
  const std::size_t chunks = m[6];
  // The table has one entry more than there are chunks, closing the last one: 3 chunks need 8 + 4
  // * 12 = 56 bytes.
  if (8 + (chunks + 1) * 12 > length) return std::nullopt;
  std::uint64_t oidf = 0, oidl = 0, cdat = 0, edge = 0, edge_end = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    const unsigned char* e = m + 8 + i * 12;
    std::uint32_t id = be32(e);
    std::uint64_t offset = be64(e + 4), next = be64(e + 16);
    if (offset > length || next > length || next < offset) return std::nullopt;
    if (id == chunk_id("OIDF")) oidf = offset;
    if (id == chunk_id("OIDL")) oidl = offset;
    if (id == chunk_id("CDAT")) cdat = offset;
    if (id == chunk_id("EDGE")) {
      edge = offset;
      edge_end = next;
    }
  }
  // An offset of 0 means the chunk was not found; EDGE alone may be absent.
  if (!oidf || !oidl || !cdat || oidf + 256 * 4 > length) return std::nullopt;
  g.fanout_ = m + oidf;
  g.count_ = be32(g.fanout_ + 255 * 4);
  // Widened to 64 bits so that a huge count cannot wrap round and pass the check.
  if (oidl + std::uint64_t(g.count_) * kOidSize > length || cdat + std::uint64_t(g.count_) * kDataSize > length)
    return std::nullopt;
  g.oids_ = m + oidl;
  g.data_ = m + cdat;
  if (edge) {
    g.edges_ = m + edge;
    g.edge_count_ = static_cast<std::size_t>((edge_end - edge) / 4);
  }
  // Generations start at 1; a graph written without them cannot order a walk.
  for (std::uint32_t pos = 0; pos < g.count_; pos += 1 + g.count_ / 64)
    if (g.generation(pos) == 0) return std::nullopt;
  return std::optional<CommitGraph>(std::move(g));
}

CommitGraph::CommitGraph(CommitGraph&& o) noexcept
    : map_(o.map_), length_(o.length_), fanout_(o.fanout_), oids_(o.oids_), data_(o.data_), edges_(o.edges_),
      edge_count_(o.edge_count_), count_(o.count_) {
  // Leaves the unmapping to the new owner alone.
  o.map_ = nullptr;
}

CommitGraph::~CommitGraph() {
  if (map_) ::munmap(const_cast<unsigned char*>(map_), length_);
}

// Fan-out entry b counts the ids whose first byte is at most b. With entry 1 at 10 and entry 2 at
// 14, an id starting with 02 is searched in positions 10 to 13.
std::uint32_t CommitGraph::find(const git_oid& id) const {
  const unsigned first = id.id[0];
  std::uint32_t lo = first ? be32(fanout_ + (first - 1) * 4) : 0;
  std::uint32_t hi = be32(fanout_ + first * 4);
  if (hi > count_ || lo > hi) return kNone;
  while (lo < hi) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    int c = std::memcmp(oids_ + std::size_t(mid) * kOidSize, id.id, kOidSize);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return kNone;
}

git_oid CommitGraph::oid(std::uint32_t pos) const {
  git_oid id;
  std::memcpy(id.id, oids_ + std::size_t(pos) * kOidSize, kOidSize);
  return id;
}

// The word holds the generation in its upper 30 bits and bits 32 and 33 of the commit time in the
// lower two: 21 means generation 5 and a time of 2^32 plus the next word.
std::uint32_t CommitGraph::generation(std::uint32_t pos) const {
  return be32(data_ + std::size_t(pos) * kDataSize + kOidSize + 8) >> 2;
}

std::int64_t CommitGraph::commit_time(std::uint32_t pos) const {
  const unsigned char* p = data_ + std::size_t(pos) * kDataSize + kOidSize + 8;
  return static_cast<std::int64_t>((std::uint64_t(be32(p) & 3) << 32) | be32(p + 4));
}

// On false, `out` may already hold some parents and must not be used.
bool CommitGraph::parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const {
  out.clear();
  const unsigned char* p = data_ + std::size_t(pos) * kDataSize + kOidSize;
  std::uint32_t p1 = be32(p), p2 = be32(p + 4);
  if (p1 == kNoParent) return true;
  if (p1 >= count_) return false;
  out.push_back(p1);
  if (p2 == kNoParent) return true;
  if (!(p2 & kExtraEdges)) {
    if (p2 >= count_) return false;
    out.push_back(p2);
    return true;
  }
  // An octopus merge: the second and later parents are listed in the extra edges.
  for (std::size_t i = p2 & ~kExtraEdges; edges_ && i < edge_count_; ++i) {
    // The top bit marks the last parent: a second-parent field of 0x80000003 starts at entry 3,
    // and entries 7 and 0x80000009 there add parents 7 and 9.
    std::uint32_t e = be32(edges_ + i * 4);
    std::uint32_t parent = e & ~kExtraEdges;
    if (parent >= count_) return false;
    out.push_back(parent);
    if (e & kExtraEdges) return true;
  }
  // The list ended without its last-parent mark, or there is no edge chunk.
  return false;
}

}  // namespace tarnwick::git
