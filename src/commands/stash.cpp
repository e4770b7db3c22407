// The stashes: save, list, and pop, apply or drop one by its position.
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

void stash_list(Call& c) { run_read(c, &git::GitEngine::stash_entries, stash_reply); }

void stash_save(Call& c) { run_change(c, &git::GitEngine::stash_push, "message"); }

// pop, apply and drop: the repository and the stash's position, one engine operation.
template <git::GitResult<Unit> (git::GitEngine::*Op)(git::Repository&, std::uint32_t)>
void stash_by_index(Call& c) { run_change(c, Op, Count{"index"}); }

constexpr CommandDef kCommands[] = {
    {"stash_save", stash_save},
    {"stash_list", stash_list},
    {"stash_pop", stash_by_index<&git::GitEngine::stash_pop_index>},
    {"stash_apply", stash_by_index<&git::GitEngine::stash_apply_index>},
    {"stash_drop", stash_by_index<&git::GitEngine::stash_drop_index>},
};

}  // namespace

std::span<const CommandDef> stash_commands() { return kCommands; }

}  // namespace tarnwick::app
