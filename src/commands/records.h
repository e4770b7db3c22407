#pragma once
// The page records: those of file diffs, and the JSON writers of those and of the engine's
// records the page takes as they are (changed files, commits, blame lines, status entries),
// which append compact JSON text straight into the reply, member by member in the records'
// fixed order (an absent line number is written as null); and the small records of the
// remotes, the upstream's state and the worktrees, as JSON values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/base/json.h"
#include "tarnwick/core/worktree_meta.h"
#include "tarnwick/core/worktrees.h"
#include "tarnwick/git/records.h"

namespace tarnwick::app {

struct DiffLineDto {
  std::string_view kind;  // "context", "add" or "del"
  std::string content;
  std::optional<std::uint32_t> old_lineno;
  std::optional<std::uint32_t> new_lineno;
};

struct DiffHunkDto {
  std::string header;
  std::vector<DiffLineDto> lines;
};

struct FileDiffDto {
  std::string path;
  bool is_binary = false;
  bool is_truncated = false;
  std::vector<DiffHunkDto> hunks;
};

std::string_view line_kind_text(git::DiffLineKind kind);

// The engine's records, consumed, as page records (texts moved, nothing filtered).
FileDiffDto to_file_diff_dto(git::FileDiff diff);
std::vector<FileDiffDto> to_file_diff_dtos(std::vector<git::FileDiff> diffs);

void write_json(std::string& out, const FileDiffDto& diff);
void write_json(std::string& out, const std::optional<FileDiffDto>& diff);  // null when absent
void write_json(std::string& out, const std::vector<FileDiffDto>& diffs);
void write_json(std::string& out, const std::vector<git::FileChange>& files);
// A blame as one object: "commits", each line's commit once (id, short id, author, time,
// summary; the lines not committed have one with empty texts), "lineCommits", the place there
// of the commit of each line from the first on, and "lines", their texts.
void write_json(std::string& out, const std::vector<git::BlameLine>& lines);
void write_json(std::string& out, const std::vector<git::StatusEntry>& entries);
// The JSON array of the commits, appended to `out`; also the "ahead" and "behind" members of
// the branch comparison.
void serialize_commit_list(const std::vector<git::CommitInfo>& commits, std::string& out);

// The configured remotes (name, URL), each as {name, url}.
Json remotes_record(std::vector<std::pair<std::string, std::string>> remotes);
Json sync_record(const git::SyncStatus& s);
Json ids_record(std::vector<std::string> ids);
Json worktree_record(const git::WorktreeInfo& w);
Json worktree_status_record(const core::WorktreeStatus& s);
Json worktree_meta_record(const core::WorktreeMeta& m);
// Every worktree's notes, keyed as the metadata file keys them.
Json worktree_metas_record(const core::WorktreeMetaMap& metas);

}  // namespace tarnwick::app
