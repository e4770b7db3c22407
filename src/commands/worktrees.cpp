// The linked worktrees of an open repository, managed by git itself, and the notes kept
// for each in the repository's worktree metadata file.
#include "commands/families.h"
#include "commands/worktree_git.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/parse.h"

namespace tarnwick::app {
namespace {

Json worktree_json(const git::WorktreeInfo& w) {
  Json o = Json::object();
  o["path"] = w.path;
  o["branch"] = w.branch ? Json(*w.branch) : Json(nullptr);
  o["head"] = w.head;
  o["isDetached"] = w.is_detached;
  o["isBare"] = w.is_bare;
  o["isMain"] = w.is_main;
  return o;
}

void list_worktrees(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto session, inner->session(repo));
    PoisonMutex::Guard op_guard(*session->op_lock);
    // A bare repository has no folder to run git in: it is not open for these commands.
    if (!session->workdir) return err(core::AppError::NotOpen{repo});
    auto out = run_git(*session->workdir, {"worktree", "list", "--porcelain"});
    if (!out.ok()) return err(core::AppError(std::move(out).error()));
    Json list = Json::array();
    for (const auto& w : git::parse_worktree_porcelain(out.value())) list.push_back(worktree_json(w));
    return list;
  });
}

// The body of a worktree command: the session, its op_lock (never the repository lock)
// and its working-tree folder; a bare repository is not open for these commands.
template <class Body>
Result<Json, core::AppError> with_worktree_folder(core::AppStateInner& inner, const std::string& repo, Body body) {
  TRY_ASSIGN(auto session, inner.session(repo));
  PoisonMutex::Guard op_guard(*session->op_lock);
  if (!session->workdir) return err(core::AppError::NotOpen{repo});
  return body(*session->workdir);
}

Result<Json, core::AppError> git_in(const std::string& dir, const std::vector<std::string>& args) {
  auto out = run_git(dir, args);
  if (!out.ok()) return err(core::AppError(std::move(out).error()));
  return Json(nullptr);
}

// A value that git would take for an option.
std::optional<core::AppError> dash_refusal(const std::string& value) {
  if (value.empty() || value.front() != '-') return std::nullopt;
  return core::AppError(core::WorktreeError(core::WorktreeError::Git{translate("error.worktree.dash", {{"value", value}})}));
}

void create_worktree(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  std::string branch = c.text("branch");
  bool new_branch = c.boolean("newBranch");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path, branch, new_branch]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo, [&](const std::string& dir) -> Result<Json, core::AppError> {
      if (auto refusal = dash_refusal(branch)) return err(std::move(*refusal));
      if (auto refusal = dash_refusal(path)) return err(std::move(*refusal));
      if (new_branch) return git_in(dir, {"worktree", "add", "-b", branch, path});
      return git_in(dir, {"worktree", "add", path, branch});
    });
  });
}

void remove_worktree(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  bool force = c.boolean("force");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path, force]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo, [&](const std::string& dir) -> Result<Json, core::AppError> {
      if (auto refusal = dash_refusal(path)) return err(std::move(*refusal));
      if (force) return git_in(dir, {"worktree", "remove", "--force", path});
      return git_in(dir, {"worktree", "remove", path});
    });
  });
}

void prune_worktrees(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo,
                                [](const std::string& dir) { return git_in(dir, {"worktree", "prune"}); });
  });
}

// Runs in the folder the page names, with no session lock: it may run beside locked work.
void worktree_status(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path]() -> Result<Json, core::AppError> {
    TRY(inner->session_workdir(repo));
    auto status = run_git(path, {"status", "--porcelain"});
    if (!status.ok()) return err(core::AppError(std::move(status).error()));
    Json o = Json::object();
    o["changedFiles"] = git::count_status_lines(status.value());
    // No upstream (or any other failure of the count) is an answer: level and untracked.
    auto counts = run_git(path, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"});
    auto [ahead, behind] = counts.ok() ? git::parse_left_right_counts(counts.value()) : std::pair<std::uint32_t, std::uint32_t>{};
    o["ahead"] = ahead;
    o["behind"] = behind;
    o["hasUpstream"] = counts.ok();
    return o;
  });
}

Json meta_json(const WorktreeMeta& m) {
  Json o = Json::object();
  o["task"] = m.task;
  o["notes"] = m.notes;
  return o;
}

Result<WorktreeMetaMap, core::AppError> read_metas(const std::string& dir) {
  auto map = read_worktree_metas(dir);
  if (!map.ok()) return err(core::AppError(std::move(map).error()));
  return std::move(map).value();
}

void worktree_meta(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo, [&](const std::string& dir) -> Result<Json, core::AppError> {
      TRY_ASSIGN(WorktreeMetaMap map, read_metas(dir));
      auto it = map.find(path);
      return meta_json(it == map.end() ? WorktreeMeta{} : it->second);
    });
  });
}

void worktree_metas(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo, [&](const std::string& dir) -> Result<Json, core::AppError> {
      TRY_ASSIGN(WorktreeMetaMap map, read_metas(dir));
      Json o = Json::object();
      for (const auto& [key, meta] : map) o[key] = meta_json(meta);
      return o;
    });
  });
}

void set_worktree_meta(Call& c) {
  std::string repo = c.text("repo");
  std::string path = c.text("path");
  std::string task = c.text("task");
  std::string notes = c.text("notes");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, path, task, notes]() -> Result<Json, core::AppError> {
    return with_worktree_folder(*inner, repo, [&](const std::string& dir) -> Result<Json, core::AppError> {
      auto written = update_worktree_meta(dir, path, WorktreeMeta{task, notes});
      if (!written.ok()) return err(core::AppError(std::move(written).error()));
      return Json(nullptr);
    });
  });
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
