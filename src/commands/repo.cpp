// Opening and cloning repositories, and the submodule update.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// Both texts are read before the job starts, and the job captures copies of them and of the state
// pointer rather than `c`. A failure to open ends the job before any session is registered.
void open_repository(Call& c) {
  std::string path = c.text("path");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, path]() -> Result<Json, core::AppError> {
    auto handle = inner->engine->open_at(path);
    if (!handle.ok()) return err(std::move(handle).error());
    // The handle moves into the application state, and the key it gives back is the whole reply.
    TRY_ASSIGN(std::string key, inner->open_repository(std::move(handle).value(), path));
    return Json(key);
  });
}

// The clone already yields an open handle, registered as above, so no separate open_repository
// call has to follow.
void clone_repository(Call& c) {
  std::string url = c.text("url");
  std::string path = c.text("path");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, url, path]() -> Result<Json, core::AppError> {
    auto handle = inner->engine->clone_into(url, path);
    if (!handle.ok()) return err(std::move(handle).error());
    TRY_ASSIGN(std::string key, inner->open_repository(std::move(handle).value(), path));
    return Json(key);
  });
}

// No keys are passed, since the engine method takes only the repository; run_op's default access
// makes this a change.
void update_submodules(Call& c) { run_op(c, &git::GitEngine::update_submodules_recursive, null_reply); }

constexpr CommandDef kCommands[] = {
    {"open_repository", open_repository},
    {"clone_repository", clone_repository},
    {"update_submodules", update_submodules},
};

}  // namespace

std::span<const CommandDef> repo_commands() { return kCommands; }

}  // namespace tarnwick::app
