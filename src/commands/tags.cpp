// The local tags (the list, creation and deletion) and the tags of a remote (publishing,
// deleting there, and the names it has).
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

void tags_list(Call& c) { run_read(c, &git::GitEngine::list_tags, tags_reply); }

// A present message, even an empty one, makes an annotated tag; null or absent a
// lightweight one.
void create_tag(Call& c) { run_change(c, &git::GitEngine::create_tag_at, "name", "oid", OptText{"message"}); }

void delete_tag(Call& c) { run_change(c, &git::GitEngine::delete_local_tag, "name"); }

void push_tag(Call& c) { run_change(c, &git::GitEngine::push_tag_to_remote, "remote", "name"); }

void delete_remote_tag(Call& c) { run_change(c, &git::GitEngine::delete_remote_tag_ref, "remote", "name"); }

Json names_reply(std::vector<std::string> names) {
  Json list = Json::array();
  for (auto& n : names) list.push_back(std::move(n));
  return list;
}

void remote_tags(Call& c) { run_read(c, &git::GitEngine::list_remote_tags, names_reply, "remote"); }

constexpr CommandDef kCommands[] = {
    {"tags_list", tags_list},
    {"create_tag", create_tag},
    {"delete_tag", delete_tag},
    {"push_tag", push_tag},
    {"delete_remote_tag", delete_remote_tag},
    {"remote_tags", remote_tags},
};

}  // namespace

std::span<const CommandDef> tags_commands() { return kCommands; }

}  // namespace tarnwick::app
