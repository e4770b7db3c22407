// The remotes and the current branch's state against its upstream.
#include "commands/families.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// One configured remote as the page reads it.
struct RemoteDto {
  std::string name;
  std::string url;
};

std::vector<RemoteDto> to_remote_dtos(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<RemoteDto> out;
  out.reserve(pairs.size());
  for (auto& [name, url] : pairs) out.push_back(RemoteDto{std::move(name), std::move(url)});
  return out;
}

Json remotes_reply(std::vector<std::pair<std::string, std::string>> pairs) {
  Json list = Json::array();
  for (auto& r : to_remote_dtos(std::move(pairs))) {
    Json o = Json::object();
    o["name"] = std::move(r.name);
    o["url"] = std::move(r.url);
    list.push_back(std::move(o));
  }
  return list;
}

Json sync_reply(git::SyncStatus s) {
  Json o = Json::object();
  o["ahead"] = s.ahead;
  o["behind"] = s.behind;
  o["hasUpstream"] = s.has_upstream;
  return o;
}

Json ids_reply(std::vector<std::string> ids) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(ids.size());
  for (auto& id : ids) list.push_back(std::move(id));
  return list;
}

void remotes(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.list_remotes(r); }, remotes_reply);
}

void sync_status(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.upstream_status(r); }, sync_reply);
}

void unpushed_oids(Call& c) {
  run_repo_job(
      c, c.text("repo"), [](git::GitEngine& e, git::Repository& r) { return e.unpushed_commit_ids(r); }, ids_reply);
}

constexpr CommandDef kCommands[] = {
    {"remotes", remotes},
    {"sync_status", sync_status},
    {"unpushed_oids", unpushed_oids},
};

}  // namespace

std::span<const CommandDef> sync_commands() { return kCommands; }

}  // namespace tarnwick::app
