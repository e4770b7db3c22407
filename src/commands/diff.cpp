// File lists and file diffs: the working tree, commits, ranges and stashes.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

using git::Context;

JsonText diff_list_reply(std::vector<git::FileDiff> diffs) {
  auto dtos = to_file_diff_dtos(std::move(diffs));
  JsonText out;
  write_json(out.text, dtos);
  return out;
}

JsonText one_diff_reply(std::optional<git::FileDiff> diff) {
  std::optional<FileDiffDto> dto;
  if (diff) dto = to_file_diff_dto(std::move(*diff));
  JsonText out;
  write_json(out.text, dto);
  return out;
}

JsonText changed_files_reply(std::vector<git::FileChange> changes) {
  auto dtos = to_changed_file_dtos(std::move(changes));
  JsonText out;
  write_json(out.text, dtos);
  return out;
}

void working_diffs(Call& c, bool staged) {
  std::string repo = c.text("repo");
  Context context = c.opt_u32("context");
  run_repo_job(
      c, std::move(repo),
      [staged, context](git::GitEngine& e, git::Repository& r) { return e.working_diffs_with_context(r, staged, context); },
      diff_list_reply);
}

void staged_diff(Call& c) { working_diffs(c, true); }
void unstaged_diff(Call& c) { working_diffs(c, false); }

void working_file_diff(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  bool staged = c.boolean("staged");
  Context context = c.opt_u32("context");
  run_repo_job(
      c, std::move(repo),
      [path = std::move(path), staged, context](git::GitEngine& e, git::Repository& r) {
        return e.working_file_diff(r, path, staged, context);
      },
      one_diff_reply);
}

void commit_files(Call& c) { run_text_op(c, &git::GitEngine::commit_file_stats, changed_files_reply, "oid"); }

void commit_file_diff(Call& c) {
  std::string repo = c.text("repo");
  std::string oid = c.text("oid");
  std::string path = c.text("path");
  Context context = c.opt_u32("context");
  run_repo_job(
      c, std::move(repo),
      [oid = std::move(oid), path = std::move(path), context](git::GitEngine& e, git::Repository& r) {
        return e.commit_file_diff_with_context(r, oid, path, context);
      },
      one_diff_reply);
}

void range_files(Call& c) { run_text_op(c, &git::GitEngine::range_file_stats, changed_files_reply, "base", "head"); }

void range_file_diff(Call& c) { run_text_op(c, &git::GitEngine::range_file_diff, one_diff_reply, "base", "head", "path"); }

void stash_files(Call& c) {
  std::string repo = c.text("repo");
  std::uint32_t index = c.u32("index");
  run_repo_job(
      c, std::move(repo), [index](git::GitEngine& e, git::Repository& r) { return e.stash_file_stats(r, index); },
      changed_files_reply);
}

void stash_file_diff(Call& c) {
  std::string repo = c.text("repo");
  std::uint32_t index = c.u32("index");
  std::string path = c.text("path");
  run_repo_job(
      c, std::move(repo),
      [index, path = std::move(path)](git::GitEngine& e, git::Repository& r) {
        return e.stash_file_diff(r, index, path);
      },
      one_diff_reply);
}

constexpr CommandDef kCommands[] = {
    {"staged_diff", staged_diff},
    {"unstaged_diff", unstaged_diff},
    {"working_file_diff", working_file_diff},
    {"commit_files", commit_files},
    {"commit_file_diff", commit_file_diff},
    {"range_files", range_files},
    {"range_file_diff", range_file_diff},
    {"stash_files", stash_files},
    {"stash_file_diff", stash_file_diff},
};

}  // namespace

std::span<const CommandDef> diff_commands() { return kCommands; }

}  // namespace tarnwick::app
