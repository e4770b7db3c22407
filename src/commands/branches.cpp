// The branch queries (the branch list, the current and the default branch, the comparison
// with another revision) and the local branch changes: switch, create, delete, rename,
// merge and rebase.
#include "commands/families.h"
#include "commands/records.h"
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

void branch_comparison(Call& c) {
  std::string repo = c.text("repo");
  std::string branch = c.text("branch");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, branch]() -> Result<JsonText, core::AppError> {
    TRY_ASSIGN(auto comparison, inner->branch_comparison(repo, branch));
    JsonText out;
    out.text = "{\"ahead\":";
    serialize_commit_list(comparison.ahead, out.text);
    out.text += ",\"behind\":";
    serialize_commit_list(comparison.behind, out.text);
    out.text += '}';
    return out;
  });
}

void checkout_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string name = c.text("name");
  run_repo_job(
      c, std::move(repo),
      [name = std::move(name)](git::GitEngine& e, git::Repository& r) { return e.switch_branch(r, name); },
      null_reply);
}

void create_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string name = c.text("name");
  bool checkout = c.boolean("checkout");
  run_repo_job(
      c, std::move(repo),
      [name = std::move(name), checkout](git::GitEngine& e, git::Repository& r) {
        return e.create_branch_at_head(r, name, checkout);
      },
      null_reply);
}

void delete_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string name = c.text("name");
  run_repo_job(
      c, std::move(repo),
      [name = std::move(name)](git::GitEngine& e, git::Repository& r) { return e.delete_local_branch(r, name); },
      null_reply);
}

void rename_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string old_name = c.text("old");
  std::string new_name = c.text("new");
  run_repo_job(
      c, std::move(repo),
      [old_name = std::move(old_name), new_name = std::move(new_name)](git::GitEngine& e, git::Repository& r) {
        return e.rename_local_branch(r, old_name, new_name);
      },
      null_reply);
}

void merge_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string branch = c.text("branch");
  run_repo_job(
      c, std::move(repo),
      [branch = std::move(branch)](git::GitEngine& e, git::Repository& r) { return e.merge_into_head(r, branch); },
      null_reply);
}

void rebase_onto(Call& c) {
  std::string repo = c.text("repo");
  std::string branch = c.text("branch");
  run_repo_job(
      c, std::move(repo),
      [branch = std::move(branch)](git::GitEngine& e, git::Repository& r) {
        return e.rebase_current_onto(r, branch);
      },
      null_reply);
}

void delete_remote_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string remote = c.text("remote");
  std::string branch = c.text("branch");
  run_repo_job(
      c, std::move(repo),
      [remote = std::move(remote), branch = std::move(branch)](git::GitEngine& e, git::Repository& r) {
        return e.delete_remote_branch_ref(r, remote, branch);
      },
      null_reply);
}

constexpr CommandDef kCommands[] = {
    {"get_branches", get_branches},
    {"current_branch", current_branch},
    {"default_branch", default_branch},
    {"branch_comparison", branch_comparison},
    {"checkout_branch", checkout_branch},
    {"create_branch", create_branch},
    {"delete_branch", delete_branch},
    {"rename_branch", rename_branch},
    {"merge_branch", merge_branch},
    {"rebase_onto", rebase_onto},
    {"delete_remote_branch", delete_remote_branch},
};

}  // namespace

std::span<const CommandDef> branches_commands() { return kCommands; }

}  // namespace tarnwick::app
