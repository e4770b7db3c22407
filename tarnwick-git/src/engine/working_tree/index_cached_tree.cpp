#include "engine/working_tree/index_cached_tree.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace tarnwick::git {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kChecksumBytes = GIT_OID_RAWSZ;
// An entry's fixed part: its stat data (40 bytes), its id and its flags.
constexpr std::size_t kEntryBytes = 40 + GIT_OID_RAWSZ + 2;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kNameMask = 0x0fff;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

// The offset after the entry at `at` in an index of `version`, or 0 when it does not end
// inside `end` bytes.
std::size_t after_entry(std::string_view file, std::size_t at, std::size_t end, std::uint32_t version) {
  if (end - at < kEntryBytes) return 0;
  const std::uint16_t flags = be16(file.data() + at + kEntryBytes - 2);
  const bool extended = (flags & kExtendedFlag) != 0;
  if (extended && version < 3) return 0;
  std::size_t name = at + kEntryBytes + (extended ? 2 : 0);
  if (name >= end) return 0;
  if (version >= 4) {
    // The length of the previous name kept, as a varint, then the rest of the name.
    while (name < end && (static_cast<unsigned char>(file[name]) & 0x80) != 0) ++name;
    if (++name >= end) return 0;
    const void* nul = std::memchr(file.data() + name, '\0', end - name);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - file.data()) + 1 : 0;
  }
  const void* nul = std::memchr(file.data() + name, '\0', end - name);
  if (!nul) return 0;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - file.data()) - name;
  if ((flags & kNameMask) != kNameMask && length != (flags & kNameMask)) return 0;
  // The entry is padded with NULs to a multiple of eight bytes, at least one of them.
  const std::size_t size = (name - at + length + 8) & ~std::size_t{7};
  return size <= end - at ? at + size : 0;
}

// The top record of a "TREE" extension's data: the top folder's empty name, its entry count
// (-1 for a record no longer valid) and its subtrees in text, then its tree's id.
std::optional<CachedTree> top_record(std::string_view data) {
  if (data.empty() || data[0] != '\0') return std::nullopt;
  const char* p = data.data() + 1;
  const char* end = data.data() + data.size();
  CachedTree out;
  auto [after_count, count_error] = std::from_chars(p, end, out.entries);
  if (count_error != std::errc() || after_count == end || *after_count != ' ') return std::nullopt;
  long long subtrees = 0;
  auto [after_subtrees, subtrees_error] = std::from_chars(after_count + 1, end, subtrees);
  if (subtrees_error != std::errc() || after_subtrees == end || *after_subtrees != '\n') return std::nullopt;
  if (out.entries < 0 || end - (after_subtrees + 1) < GIT_OID_RAWSZ) return std::nullopt;
  std::memcpy(out.tree.id, after_subtrees + 1, GIT_OID_RAWSZ);
  return out;
}

}  // namespace

std::optional<CachedTree> cached_top_tree(std::string_view file) {
  if (file.size() < kHeaderBytes + kChecksumBytes || file.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(file.data() + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(file.data() + 8);
  const std::size_t end = file.size() - kChecksumBytes;
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i)
    if ((at = after_entry(file, at, end, version)) == 0) return std::nullopt;
  while (end - at >= 8) {
    const std::uint32_t size = be32(file.data() + at + 4);
    if (size > end - at - 8) return std::nullopt;
    if (file.substr(at, 4) == "TREE") return top_record(file.substr(at + 8, size));
    at += 8 + size;
  }
  return std::nullopt;
}

std::optional<CachedTree> index_cached_top_tree(git_index* index) {
  const char* path = git_index_path(index);
  const git_oid* read = git_index_checksum(index);
  if (!path || !read) return std::nullopt;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  const std::string_view file(static_cast<const char*>(mapped), static_cast<std::size_t>(st.st_size));
  std::optional<CachedTree> out;
  // The bytes libgit2 read, not a file written since.
  if (file.size() >= kChecksumBytes && file.substr(file.size() - kChecksumBytes) ==
                                           std::string_view(reinterpret_cast<const char*>(read->id), kChecksumBytes))
    out = cached_top_tree(file);
  ::munmap(mapped, file.size());
  return out;
}

bool index_matches_tree_by_cache(git_index* index, const git_oid& head_tree) {
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0) return false;
  }
  const auto cached = index_cached_top_tree(index);
  return cached && cached->entries == static_cast<long long>(count) && git_oid_equal(&cached->tree, &head_tree);
}

}  // namespace tarnwick::git
