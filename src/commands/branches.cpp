// The branch queries (the branch list, the current and the default branch, the comparison
// with another revision) and the local branch changes: switch, create, delete, rename,
// merge and rebase.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// Null stands for "no such name", which keeps it apart from an empty text.
Json optional_text(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::move(*text);
}

Json branches_reply(std::vector<git::BranchInfo> branches) {
  // Starting from an explicit array makes a repository without branches answer [] and not null. It
  // is also what makes the array access on the next line valid.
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

// The engine method supplies the list and branches_reply turns it into JSON; it takes the vector
// by value, so the names are moved.
void get_branches(Call& c) { run_read(c, &git::GitEngine::list_branches, branches_reply); }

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

// The reply is written straight as text, without building a JSON tree for two lists of commits
// that may be long. The braces, keys and comma are placed by hand, so each serialize_commit_list
// call must add exactly one complete JSON value.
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

// The strings given to run_change here and below are the keys of the page's arguments, not values.
// Renaming one breaks the calls the page makes.
void checkout_branch(Call& c) { run_change(c, &git::GitEngine::switch_branch, "name"); }

// The Flag wrapper marks "checkout" as a yes-or-no argument, apart from the plain strings that
// name texts.
void create_branch(Call& c) { run_change(c, &git::GitEngine::create_branch_at_head, "name", Flag{"checkout"}); }

void delete_branch(Call& c) { run_change(c, &git::GitEngine::delete_local_branch, "name"); }

// The old name stands before the new one. Both are plain strings, so the compiler would not notice
// a swap.
void rename_branch(Call& c) { run_change(c, &git::GitEngine::rename_local_branch, "old", "new"); }

void merge_branch(Call& c) { run_change(c, &git::GitEngine::merge_into_head, "branch"); }

void rebase_onto(Call& c) { run_change(c, &git::GitEngine::rebase_current_onto, "branch"); }

void delete_remote_branch(Call& c) { run_change(c, &git::GitEngine::delete_remote_branch_ref, "remote", "branch"); }

// These entries leave out the third field that the AI tables spell out, so it takes its default
// from CommandDef. A handler missing from this table is not handed out by branches_commands().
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
