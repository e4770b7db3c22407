// The linked worktrees of an open repository, listed by git itself.
#include "commands/families.h"
#include "commands/worktree_git.h"

namespace tarnwick::app {
namespace {

Json worktree_json(const WorktreeInfo& w) {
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
    for (const auto& w : parse_worktree_porcelain(out.value())) list.push_back(worktree_json(w));
    return list;
  });
}

constexpr CommandDef kCommands[] = {
    {"list_worktrees", list_worktrees},
};

}  // namespace

std::span<const CommandDef> worktrees_commands() { return kCommands; }

}  // namespace tarnwick::app
