// The branch queries: the branch list, the current branch and the default branch.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

Json optional_text(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::move(*text);
}

Json branches_reply(std::vector<git::BranchInfo> branches) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(branches.size());
  for (auto& b : branches) {
    Json o = Json::object();
    o["name"] = std::move(b.name);
    o["isCurrent"] = b.is_current;
    o["hasRemote"] = b.has_remote;
    list.push_back(std::move(o));
  }
  return list;
}

void get_branches(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.list_branches(r); }, branches_reply);
}

// These two go through the core operations, which take the session's locks themselves.
void current_branch(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto name, inner->current_branch(repo));
    return optional_text(std::move(name));
  });
}

void default_branch(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto name, inner->default_branch(repo));
    return optional_text(std::move(name));
  });
}

constexpr CommandDef kCommands[] = {
    {"get_branches", get_branches},
    {"current_branch", current_branch},
    {"default_branch", default_branch},
};

}  // namespace

std::span<const CommandDef> branches_commands() { return kCommands; }

}  // namespace tarnwick::app
