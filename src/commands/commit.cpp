// Commit and amend.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

void commit(Call& c) {
  std::string repo = c.text("repo");
  std::string message = c.text("message");
  bool no_verify = c.boolean("noVerify");
  run_repo_job(
      c, std::move(repo),
      [message, no_verify](git::GitEngine& e, git::Repository& r) { return e.commit_staged(r, message, no_verify); },
      [](std::string id) { return Json(std::move(id)); });
}

void amend_commit(Call& c) {
  std::string repo = c.text("repo");
  std::string message = c.text("message");
  bool no_verify = c.boolean("noVerify");
  run_repo_job(
      c, std::move(repo),
      [message, no_verify](git::GitEngine& e, git::Repository& r) { return e.amend_head(r, message, no_verify); },
      null_reply);
}

constexpr CommandDef kCommands[] = {
    {"commit", commit},
    {"amend_commit", amend_commit},
};

}  // namespace

std::span<const CommandDef> commit_commands() { return kCommands; }

}  // namespace tarnwick::app
