// The review profiles kept in the repository's working tree.
#include "commands/families.h"
#include "tarnwick/core/review_profiles.h"

namespace tarnwick::app {
namespace {

// Asks the session only for its working folder, so it goes through run_blocking directly instead
// of the one-engine-operation road of repo_job.h.
void review_profiles(Call& c) {
  std::string repo = c.text("repo");
  std::optional<std::string> dir = c.opt_text("dir");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, dir]() -> Result<Json, core::AppError> {
    TRY_ASSIGN(std::string workdir, inner->session_workdir(repo));
    // An absent `dir` arrives here as nullopt, not as an empty text; an error from this step or
    // the one before ends the job with no list.
    TRY_ASSIGN(auto folder, core::review_profiles_dir(workdir, dir));
    // Starting from an array makes the reply [] when there are no profiles, never null.
    Json list = Json::array();
    for (auto& p : core::list_review_profiles(workdir, folder)) {
      Json o = Json::object();
      o["id"] = std::move(p.id);
      o["name"] = std::move(p.name);
      o["instructions"] = std::move(p.instructions);
      list.push_back(std::move(o));
    }
    return list;
  });
}

// Unlike the listing, this hands the application state, the session key and `dir` as received to
// the core function, resolving no folder here. Null is answered only on success.
void save_review_profile(Call& c) {
  std::string repo = c.text("repo");
  std::optional<std::string> dir = c.opt_text("dir");
  std::string id = c.text("id");
  std::string name = c.text("name");
  std::string instructions = c.text("instructions");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, dir, id, name, instructions]() -> Result<Json, core::AppError> {
    TRY(core::save_review_profile(*inner, repo, dir, id, name, instructions));
    return Json(nullptr);
  });
}

void delete_review_profile(Call& c) {
  std::string repo = c.text("repo");
  std::optional<std::string> dir = c.opt_text("dir");
  std::string id = c.text("id");
  auto inner = c.state()->inner;
  run_blocking(c, [inner, repo, dir, id]() -> Result<Json, core::AppError> {
    TRY(core::delete_review_profile(*inner, repo, dir, id));
    return Json(nullptr);
  });
}

constexpr CommandDef kCommands[] = {
    {"review_profiles", review_profiles},
    {"save_review_profile", save_review_profile},
    {"delete_review_profile", delete_review_profile},
};

}  // namespace

// The span views a constexpr array of static storage, so it stays valid after the return.
std::span<const CommandDef> review_commands() { return kCommands; }

}  // namespace tarnwick::app
