// The conflicts left by a merge, rebase, cherry-pick or revert, which one left them, their
// resolution one file at a time, and continuing or aborting the operation.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// Takes the entries by value so that each conflict's path and texts can be moved into the reply,
// not copied.
Json conflicts_reply(std::vector<git::ConflictEntry> entries) {
  Json list = Json::array();
  // Json has no reserve of its own, so the room is made on the array inside it. get_ref throws
  // unless the value already is an array, which Json::array() ensures.
  list.get_ref<Json::array_t&>().reserve(entries.size());
  for (auto& e : entries) {
    Json o = Json::object();
    o["path"] = std::move(e.path);
    o["base"] = std::move(e.base);
    o["current"] = std::move(e.current);
    o["incoming"] = std::move(e.incoming);
    o["hasCurrent"] = e.has_current;
    o["hasIncoming"] = e.has_incoming;
    o["isBinary"] = e.is_binary;
    list.push_back(std::move(o));
  }
  return list;
}

void conflicts_list(Call& c) {
  // Read before the job starts: an ArgError thrown here goes to the dispatcher, but inside the job
  // run_blocking would catch it and answer "internal".
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  // Captures by value, because run_blocking moves from c and the work may run after this function
  // has returned.
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(auto entries, inner->conflicts(repo));
    return conflicts_reply(std::move(entries));
  });
}

void conflict_operation(Call& c) {
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(std::string kind, inner->conflict_operation(repo));
    // The reply is a bare JSON string, not an object with a field.
    return Json(std::move(kind));
  });
}

void resolve_conflict(Call& c) { run_change(c, &git::GitEngine::resolve_with_content, "path", OptText{"content"}); }

void resolve_conflict_from_disk(Call& c) { run_change(c, &git::GitEngine::resolve_from_worktree, "path"); }

void resolve_conflict_side(Call& c) { run_change(c, &git::GitEngine::resolve_with_side, "path", Flag{"incoming"}); }

void continue_conflict(Call& c) { run_change(c, &git::GitEngine::continue_operation); }

void abort_conflict(Call& c) { run_change(c, &git::GitEngine::abort_operation); }

// These entries leave sync at false, so the commands run as tasks, off the main thread.
constexpr CommandDef kCommands[] = {
    {"conflicts_list", conflicts_list},
    {"conflict_operation", conflict_operation},
    {"resolve_conflict", resolve_conflict},
    {"resolve_conflict_from_disk", resolve_conflict_from_disk},
    {"resolve_conflict_side", resolve_conflict_side},
    {"continue_conflict", continue_conflict},
    {"abort_conflict", abort_conflict},
};

}  // namespace

std::span<const CommandDef> conflicts_commands() { return kCommands; }

}  // namespace tarnwick::app
