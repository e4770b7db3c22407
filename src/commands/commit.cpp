// Commit and amend.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// The lambda wraps the string from commit_staged as a JSON string for the reply. amend_commit
// below goes through run_change, which is given no such function.
void commit(Call& c) {
  run_op(
      c, &git::GitEngine::commit_staged, [](std::string id) { return Json(std::move(id)); }, "message",
      Flag{"noVerify"});
}

void amend_commit(Call& c) { run_change(c, &git::GitEngine::amend_head, "message", Flag{"noVerify"}); }

constexpr CommandDef kCommands[] = {
    {"commit", commit},
    {"amend_commit", amend_commit},
};

}  // namespace

std::span<const CommandDef> commit_commands() { return kCommands; }

}  // namespace tarnwick::app
