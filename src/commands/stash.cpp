// The stash list.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

Json stash_reply(std::vector<git::StashEntry> entries) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(entries.size());
  for (auto& s : entries) {
    Json o = Json::object();
    o["index"] = s.index;
    o["message"] = std::move(s.message);
    list.push_back(std::move(o));
  }
  return list;
}

void stash_list(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.stash_entries(r); }, stash_reply);
}

constexpr CommandDef kCommands[] = {
    {"stash_list", stash_list},
};

}  // namespace

std::span<const CommandDef> stash_commands() { return kCommands; }

}  // namespace tarnwick::app
