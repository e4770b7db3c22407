#pragma once
// The notes kept for each worktree of a repository, in one JSON file in its common git
// folder, so that a repository and all its linked worktrees share them.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarnwick/base/result.h"
#include "tarnwick/core/app_error.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::core {

struct WorktreeMeta {
  std::string task;
  std::string notes;
};
// Worktree key (the path exactly as the page sent it) to its notes.
using WorktreeMetaMap = std::unordered_map<std::string, WorktreeMeta>;

inline constexpr std::string_view kWorktreeMetaFile = "tarnwick-worktrees.json";

// The metadata file of the repository git finds at `dir` (its working tree, or a bare
// repository's git folder).
Result<std::string, WorktreeError> worktree_meta_path(const git::GitPlace& dir);

// The file's text read into a map; none when the text is not a metadata object.
std::optional<WorktreeMetaMap> parse_worktree_metas(std::string_view text);
// The map as the file's text: pretty-printed, LF line breaks, no final line break.
std::string format_worktree_metas(const WorktreeMetaMap& map);

// A missing file, and a file that does not parse, read as an empty map; a file that
// exists but cannot be read, or is not UTF-8, fails with WorktreeError::Io.
Result<WorktreeMetaMap, WorktreeError> read_worktree_metas(const git::GitPlace& dir);
// Replaces the file's whole content with the map, through a temporary file renamed over it.
Result<Unit, WorktreeError> write_worktree_metas(const git::GitPlace& dir, const WorktreeMetaMap& map);

// The read and write of one stored entry. An existing file that does not parse is kept
// beside the new one rather than lost, under the first free name of
// "tarnwick-worktrees.json.bak", ".bak.1", ".bak.2", …, so no earlier backup is replaced.
// A key holding a NUL byte is refused (PathEncoding) before anything is read.
Result<Unit, WorktreeError> set_worktree_meta(const git::GitPlace& dir, const std::string& key, WorktreeMeta meta);

// What a task or the notes of one worktree may hold: a note, not a file's worth.
inline constexpr std::size_t kWorktreeNoteMaxBytes = 16 * 1024;

// The page's store of one entry: the key must name a worktree that git lists for the
// repository of `dir` (its listed path, or the same folder written absolutely: with a
// trailing '/', through a symbolic link), and the task and the notes hold at most
// kWorktreeNoteMaxBytes each. Anything else is refused with WorktreeError::Git before the
// file is read or written. The entry is kept under the path git lists, whatever spelling
// named it, so every spelling finds it again.
Result<Unit, WorktreeError> set_listed_worktree_meta(const git::GitPlace& dir, const std::string& key, WorktreeMeta meta);

// The page's saves of worktree notes, in the order it sent them. Each save is a whole entry
// with the place it was sent in (a later save has a larger number); a save of an entry that
// a later save has already written is answered as done and writes nothing, so of two saves of
// one entry the later one stays, whichever of their jobs runs first. Only a save that wrote
// counts: after a later save was refused, an earlier one still writes. One per process; the
// saves of every repository take turns through it.
class WorktreeMetaSaves {
 public:
  // set_listed_worktree_meta, unless a save sent after `sent` has written the same entry.
  Result<Unit, WorktreeError> save(const git::GitPlace& dir, const std::string& key, WorktreeMeta meta,
                                   std::uint64_t sent);

 private:
  std::mutex lock_;
  // The place of the last save written, by metadata file and listed path.
  std::unordered_map<std::string, std::uint64_t> written_;
};

// The notes of the worktree `key` names: the entry under its listed path, else an entry kept
// under `key` exactly as it is written; empty texts when there is neither.
Result<WorktreeMeta, WorktreeError> read_listed_worktree_meta(const git::GitPlace& dir, const std::string& key);

}  // namespace tarnwick::core
