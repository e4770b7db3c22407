// The working-tree status, staging, unstaging and discarding.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"

namespace tarnwick::app {
namespace {

// Written straight as text: a Json value of a large status would hold several times the
// reply's own size beside it while the reply is made.
JsonText status_reply(std::vector<git::StatusEntry> entries) {
  JsonText out;
  write_json(out.text, entries);
  return out;
}

void get_status(Call& c) { run_read(c, &git::GitEngine::status_entries, status_reply); }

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
