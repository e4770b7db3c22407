// File lists and file diffs: the working tree, commits, ranges and stashes.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

using git::Context;

// The returned JsonText picks the answer overload that sends the text as it stands, so a large
// diff is never built as a Json tree.
JsonText diff_list_reply(std::vector<git::FileDiff> diffs) {
  auto dtos = to_file_diff_dtos(std::move(diffs));
  JsonText out;
  write_json(out.text, dtos);
  return out;
}

JsonText one_diff_reply(std::optional<git::FileDiff> diff) {
  // Stays empty when the engine found no diff, and write_json then writes null. The page thus gets
  // a successful null reply, not a rejection.
  std::optional<FileDiffDto> dto;
  if (diff) dto = to_file_diff_dto(std::move(*diff));
  JsonText out;
  write_json(out.text, dto);
  return out;
}

// The changes need no DTO step, as write_json has an overload for git::FileChange itself.
JsonText changed_files_reply(std::vector<git::FileChange> changes) {
  JsonText out;
  write_json(out.text, changes);
  return out;
}

void working_diffs(Call& c, bool staged) {
  std::string repo = c.text("repo");
  // A missing or null context gives no value, which is distinct from an explicit 0. A wrong type
  // or a number beyond 32 bits throws ArgError here, before a job is asked for.
  Context context = c.opt_u32("context");
  run_read_job(
      c, std::move(repo),
      [staged, context](git::GitEngine& e, git::Repository& r) { return e.working_diffs_with_context(r, staged, context); },
      diff_list_reply);
}

// The two commands differ only in this flag: true asks for the staged changes, false for the
// unstaged ones.
void staged_diff(Call& c) { working_diffs(c, true); }
void unstaged_diff(Call& c) { working_diffs(c, false); }

void working_file_diff(Call& c) {
  run_read(c, &git::GitEngine::working_file_diff, one_diff_reply, "path", Flag{"staged"}, OptCount{"context"});
}

void commit_files(Call& c) { run_read(c, &git::GitEngine::commit_file_stats, changed_files_reply, "oid"); }

void commit_file_diff(Call& c) {
  run_read(c, &git::GitEngine::commit_file_diff_with_context, one_diff_reply, "oid", "path", OptCount{"context"});
}

void range_files(Call& c) { run_read(c, &git::GitEngine::range_file_stats, changed_files_reply, "base", "head"); }

void range_file_diff(Call& c) { run_read(c, &git::GitEngine::range_file_diff, one_diff_reply, "base", "head", "path"); }

// A stash is named by its place in the list. Git renumbers the later ones when a stash is dropped,
// so an index fits only the list it was read from.
void stash_files(Call& c) { run_read(c, &git::GitEngine::stash_file_stats, changed_files_reply, Count{"index"}); }

void stash_file_diff(Call& c) {
  run_read(c, &git::GitEngine::stash_file_diff, one_diff_reply, Count{"index"}, "path");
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
