// The working-tree status, staging, unstaging and discarding.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

Json status_reply(std::vector<git::StatusEntry> entries) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(entries.size());
  for (auto& e : entries) {
    Json o = Json::object();
    o["path"] = std::move(e.path);
    o["status"] = git::status_text(e.kind);
    o["isStaged"] = e.staged;
    list.push_back(std::move(o));
  }
  return list;
}

void get_status(Call& c) { run_op(c, &git::GitEngine::status_entries, status_reply); }

void stage(Call& c) { run_change(c, &git::GitEngine::stage_paths, Texts{"paths"}); }

void stage_all(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.stage_paths(r, {}); }, null_reply);
}

void unstage(Call& c) { run_change(c, &git::GitEngine::unstage_paths, Texts{"paths"}); }

void discard(Call& c) { run_change(c, &git::GitEngine::discard_paths, Texts{"paths"}); }

constexpr CommandDef kCommands[] = {
    {"get_status", get_status}, {"stage", stage}, {"stage_all", stage_all},
    {"unstage", unstage},       {"discard", discard},
};

}  // namespace

std::span<const CommandDef> status_commands() { return kCommands; }

}  // namespace tarnwick::app
