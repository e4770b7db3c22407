// The conflicts left by a merge, rebase, cherry-pick or revert, and which one left them.
#include "commands/families.h"

namespace tarnwick::app {
namespace {

Json conflicts_reply(std::vector<git::ConflictEntry> entries) {
  Json list = Json::array();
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
  std::string repo = c.text("repo");
  auto inner = c.state()->inner;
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
    return Json(std::move(kind));
  });
}

constexpr CommandDef kCommands[] = {
    {"conflicts_list", conflicts_list},
    {"conflict_operation", conflict_operation},
};

}  // namespace

std::span<const CommandDef> conflicts_commands() { return kCommands; }

}  // namespace tarnwick::app
