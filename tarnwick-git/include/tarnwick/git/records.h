#pragma once
// The records the engine answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::git {

enum class FileStatusKind : std::uint8_t { Added, Modified, Deleted, Renamed, Other };
// "added", "modified", "deleted", "renamed", "other".
std::string_view status_text(FileStatusKind kind);

// One change on one side of one file.
struct StatusEntry {
  std::string path;  // relative to the working-tree root, '/' separators; for a rename the old path
  bool staged = false;  // true: HEAD to index; false: index to working tree
  FileStatusKind kind = FileStatusKind::Other;
  bool operator==(const StatusEntry&) const = default;
};

// One changed file as unified patch text.
struct FilePatch {
  std::string path;
  std::string patch;
};

enum class DiffLineKind : std::uint8_t { Context, Add, Del };

struct DiffLine {
  std::string content;
  std::optional<std::uint32_t> old_lineno;
  std::optional<std::uint32_t> new_lineno;
  DiffLineKind kind = DiffLineKind::Context;
};

struct DiffHunk {
  std::string header;
  std::vector<DiffLine> lines;
};

struct FileDiff {
  std::string path;
  std::vector<DiffHunk> hunks;
  bool is_binary = false;
  bool is_truncated = false;
};

struct FileChange {
  std::string path;
  std::string status;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
};

struct CommitInfo {
  std::string oid;
  std::string short_oid;
  std::string author;
  std::string email;
  std::string message;
  std::int64_t time = 0;
  bool is_merge = false;
};

struct BlameLine {
  std::uint32_t lineno = 0;
  std::string content;
  std::string oid;
  std::string short_oid;
  std::string author;
  std::int64_t time = 0;
  std::string summary;
};

struct BranchInfo {
  std::string name;
  bool is_current = false;
  bool has_remote = false;
};

struct SyncStatus {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool has_upstream = false;
};

// The commits only HEAD has ("ahead") and those only the other revision has ("behind"),
// at most 100 each.
struct BranchComparison {
  std::vector<CommitInfo> ahead;
  std::vector<CommitInfo> behind;
};

struct TagInfo {
  std::string name;
  std::string target_oid;
  std::string short_oid;
  std::optional<std::string> message;
  bool is_annotated = false;
};

// One entry of the stash list.
struct StashEntry {
  std::uint32_t index = 0;  // the number in stash@{N}; 0 is the newest
  std::string message;
  bool operator==(const StashEntry&) const = default;
};

// One worktree as "git worktree list --porcelain" lists it.
struct WorktreeInfo {
  std::string path;
  std::optional<std::string> branch;  // less "refs/heads/"; none when git names no branch
  std::string head;                   // empty when git prints none
  bool is_detached = false;
  bool is_bare = false;
  bool is_main = false;
};

enum class ResetMode : std::uint8_t { Soft, Mixed, Hard, Keep };
// "--soft", "--mixed", "--hard", "--keep".
std::string_view reset_option(ResetMode mode);

struct ConflictEntry {
  std::string path;
  std::string base;
  std::string current;
  std::string incoming;
  bool has_current = false;
  bool has_incoming = false;
  bool is_binary = false;
};

}  // namespace tarnwick::git
