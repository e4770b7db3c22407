// The local tags.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

Json tags_reply(std::vector<git::TagInfo> tags) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(tags.size());
  for (auto& t : tags) {
    Json o = Json::object();
    o["name"] = std::move(t.name);
    o["targetOid"] = std::move(t.target_oid);
    o["shortOid"] = std::move(t.short_oid);
    o["message"] = std::move(t.message).value_or(std::string());
    o["isAnnotated"] = t.is_annotated;
    list.push_back(std::move(o));
  }
  return list;
}

void tags_list(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.list_tags(r); }, tags_reply);
}

constexpr CommandDef kCommands[] = {
    {"tags_list", tags_list},
};

}  // namespace

std::span<const CommandDef> tags_commands() { return kCommands; }

}  // namespace tarnwick::app
