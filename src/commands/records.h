#pragma once
// The page records of file diffs, and the JSON writers of those and of the engine's records
// the page takes as they are (changed files, commits, blame lines, status entries). The
// writers append compact JSON text straight into the reply, member by member in the
// records' fixed order; an absent line number is written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
void write_json(std::string& out, const std::vector<git::BlameLine>& lines);
void write_json(std::string& out, const std::vector<git::StatusEntry>& entries);
// The JSON array of the commits, appended to `out`; also the "ahead" and "behind" members of
// the branch comparison.
void serialize_commit_list(const std::vector<git::CommitInfo>& commits, std::string& out);

}  // namespace tarnwick::app
