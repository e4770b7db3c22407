// The remotes, the current branch's state against its upstream, and the transfers with a
// remote: fetch, pull, push, and the credential handed to git for an HTTP(S) remote.
#include "commands/families.h"
#include "commands/records.h"
#include "commands/repo_job.h"

#include <algorithm>

namespace tarnwick::app {
namespace {

void remotes(Call& c) { run_read(c, &git::GitEngine::list_remotes, remotes_record); }

void sync_status(Call& c) { run_read(c, &git::GitEngine::upstream_status, sync_record); }

void unpushed_oids(Call& c) { run_read(c, &git::GitEngine::unpushed_commit_ids, ids_record); }

void add_remote(Call& c) { run_change(c, &git::GitEngine::create_remote, "name", "url"); }

// The fetches take no session lock: they work on a handle of their own, opened on the
// session's working tree and released at the end of the job, so they never wait behind a
// long push or pull of the same repository.
template <class Op>
void run_unlocked_fetch(Call& c, std::string repo, Op op) {
  std::shared_ptr<core::AppStateInner> inner = c.state()->inner;
  run_blocking(c, [inner = std::move(inner), repo = std::move(repo),
                   op = std::move(op)]() mutable -> Result<Json, core::AppError> {
    // Opened as the session was: where the working tree does not lead back to the git
    // folder (one that core.worktree names), by the git folder.
    TRY_ASSIGN(git::GitPlace place, inner->session_place(repo));
    auto opened = inner->engine->open_at(place.git_dir.empty() ? place.folder : place.git_dir);
    if (!opened.ok()) return err(core::AppError(std::move(opened).error()));
    git::Repository own = std::move(opened).value();
    auto done = op(*inner->engine, own);
    if (!done.ok()) return err(core::AppError(std::move(done).error()));
    return Json(nullptr);
  });
}

void fetch(Call& c) {
  std::string repo = c.text("repo");
  std::string remote = c.text("remote");
  run_unlocked_fetch(c, std::move(repo), [remote = std::move(remote)](git::GitEngine& e, git::Repository& r) {
    return e.fetch_prune(r, remote);
  });
}

void fetch_branch(Call& c) {
  std::string repo = c.text("repo");
  std::string remote = c.text("remote");
  std::string branch = c.text("branch");
  run_unlocked_fetch(c, std::move(repo),
                     [remote = std::move(remote), branch = std::move(branch)](git::GitEngine& e, git::Repository& r) {
                       return e.fetch_branch_ref(r, remote, branch);
                     });
}

// Changes: the repository's other changes wait for them. Its reads answer while they wait
// on the server (the engine lets the locks of the reads go meanwhile).
void push(Call& c) { run_change(c, &git::GitEngine::push_branch, "remote", "branch", Flag{"force"}); }

void pull(Call& c) { run_change(c, &git::GitEngine::pull_fast_forward, "remote", "branch"); }

void pull_merge(Call& c) { run_change(c, &git::GitEngine::pull_with_merge, "remote", "branch"); }

void store_remote_credentials(Call& c) {
  std::string repo = c.text("repo");
  std::string remote = c.text("remote");
  std::string username = c.text("username");
  std::string password = c.text("password");
  run_repo_job(
      c, std::move(repo),
      [remote = std::move(remote), username = std::move(username), password = std::move(password)](
          git::GitEngine& e, git::Repository& r) mutable {
        auto out = e.save_credentials(r, remote, username, password);
        std::fill(password.begin(), password.end(), '\0');
        return out;
      },
      null_reply);
}

constexpr CommandDef kCommands[] = {
    {"remotes", remotes},
    {"sync_status", sync_status},
    {"unpushed_oids", unpushed_oids},
    {"add_remote", add_remote},
    {"fetch", fetch},
    {"fetch_branch", fetch_branch},
    {"push", push},
    {"pull", pull},
    {"pull_merge", pull_merge},
    {"store_remote_credentials", store_remote_credentials},
};

}  // namespace

std::span<const CommandDef> sync_commands() { return kCommands; }

}  // namespace tarnwick::app
