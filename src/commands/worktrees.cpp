// The linked worktrees of an open repository, managed by git itself, and the notes kept
// for each in the repository's worktree metadata file.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"
#include "tarnwick/core/worktree_meta.h"
#include "tarnwick/core/worktrees.h"

namespace tarnwick::app {
namespace {

using Bare = core::AppStateInner::Bare;

// One blocking job: `op(place)` under the session's op_lock, its value as `convert` gives it.
template <class Op, class Convert>
void run_worktree_job(Call& c, std::string repo, Op op, Convert convert, Bare bare = Bare::kNotOpen) {
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo = std::move(repo), op = std::move(op), convert = std::move(convert), bare]()
                      -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto value, inner->with_worktree_folder(repo, op, bare));
    return convert(std::move(value));
  });
}

// A bare repository's worktrees are listed as git lists them: its git folder, then the
// linked worktrees.
void list_worktrees(Call& c) {
  run_worktree_job(
      c, c.text("repo"), core::list_worktrees,
      [](const std::vector<git::WorktreeInfo>& list) {
        Json out = Json::array();
        for (const auto& w : list) out.push_back(worktree_record(w));
        return out;
      },
      Bare::kReadsBare);
}

void create_worktree(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  std::string branch = c.text("branch");
  bool new_branch = c.boolean("newBranch");
  run_worktree_job(
      c, std::move(repo),
      [path, branch, new_branch](const git::GitPlace& dir) { return core::create_worktree(dir, path, branch, new_branch); },
      null_reply);
}

void remove_worktree(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  bool force = c.boolean("force");
  run_worktree_job(
      c, std::move(repo), [path, force](const git::GitPlace& dir) { return core::remove_worktree(dir, path, force); },
      null_reply);
}

void prune_worktrees(Call& c) { run_worktree_job(c, c.text("repo"), core::prune_worktrees, null_reply); }

// No session lock: it may run beside locked work of the repository.
void worktree_status(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(git::GitPlace place, inner->session_place(repo));
    TRY_ASSIGN(core::WorktreeStatus status, core::worktree_status(place, path));
    return worktree_status_record(status);
  });
}

void worktree_meta(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  run_worktree_job(
      c, std::move(repo), [path](const git::GitPlace& dir) { return core::read_listed_worktree_meta(dir, path); },
      worktree_meta_record, Bare::kReadsBare);
}

void worktree_metas(Call& c) {
  run_worktree_job(
      c, c.text("repo"), core::read_worktree_metas,
      worktree_metas_record,
      Bare::kReadsBare);
}

void set_worktree_meta(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  std::string task = c.text("task");
  std::string notes = c.text("notes");
  // Each save is a whole entry: of two saves of one worktree the later sent stays, whichever
  // job gets the session first.
  const std::uint64_t sent = c.arrival();
  auto inner = c.state()->inner;
  run_worktree_job(
      c, std::move(repo),
      [inner, path, task, notes, sent](const git::GitPlace& dir) {
        return inner->worktree_meta_saves.save(dir, path, core::WorktreeMeta{task, notes}, sent);
      },
      null_reply);
}

constexpr CommandDef kCommands[] = {
    {"list_worktrees", list_worktrees},
    {"create_worktree", create_worktree},
    {"remove_worktree", remove_worktree},
    {"worktree_status", worktree_status},
    {"prune_worktrees", prune_worktrees},
    {"worktree_meta", worktree_meta},
    {"worktree_metas", worktree_metas},
    {"set_worktree_meta", set_worktree_meta},
};

}  // namespace

std::span<const CommandDef> worktrees_commands() { return kCommands; }

}  // namespace tarnwick::app
