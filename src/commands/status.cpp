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

void get_status(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.status_entries(r); }, status_reply);
}

void stage(Call& c) {
  std::string repo = c.text("repo");
  git::Paths paths = c.texts("paths");
  run_repo_job(
      c, std::move(repo), [paths](git::GitEngine& e, git::Repository& r) { return e.stage_paths(r, paths); },
      null_reply);
}

void stage_all(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.stage_paths(r, {}); }, null_reply);
}

void unstage(Call& c) {
  std::string repo = c.text("repo");
  git::Paths paths = c.texts("paths");
  run_repo_job(
      c, std::move(repo), [paths](git::GitEngine& e, git::Repository& r) { return e.unstage_paths(r, paths); },
      null_reply);
}

void discard(Call& c) {
  std::string repo = c.text("repo");
  git::Paths paths = c.texts("paths");
  run_repo_job(
      c, std::move(repo), [paths](git::GitEngine& e, git::Repository& r) { return e.discard_paths(r, paths); },
      null_reply);
}

constexpr CommandDef kCommands[] = {
    {"get_status", get_status}, {"stage", stage}, {"stage_all", stage_all},
    {"unstage", unstage},       {"discard", discard},
};

}  // namespace

std::span<const CommandDef> status_commands() { return kCommands; }

}  // namespace tarnwick::app
