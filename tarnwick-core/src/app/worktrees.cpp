// The worktree commands' git runs: the listing, the changes, and the state of one worktree.
#include "tarnwick/core/worktrees.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/recorded_run.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::core {
namespace {

// git in the working tree for a change: as git does it, but never waiting for an editor.
git::GitCommand change_in(const git::GitPlace& dir) {
  git::GitCommand c = git::GitCommand::in(dir);
  c.no_editor();
  return c;
}

// git in a folder for a read that touches neither the index nor the working files.
git::GitCommand read_in(const git::GitPlace& dir) {
  git::GitCommand c = git::GitCommand::in(dir);
  c.read_only();
  return c;
}

// What a run of git answers, as run_worktree_git says.
Result<std::string, WorktreeError> worktree_answer(const git::GitCommand& command,
                                                   Result<ProcessOutput, git::GitError> run) {
  if (!run.ok()) return err(worktree_error(run.error()));
  const ProcessOutput& out = run.value();
  if (out.success()) return lossy_utf8(out.out);
  // git's standard error after the sentence that names the command, as every failed run of
  // git reads (its output is not part of it); how git ended when it said nothing.
  ProcessOutput said = out;
  said.out.clear();
  return err(WorktreeError::Git{git::failed_run_text(command, said)});
}

// A change of the worktrees: git writes the shared git folder and the worktrees' own (a new
// worktree's index and HEAD, its checkout), so it runs with the engine's record of the run,
// and a kill of the program leaves no lock of git's in the way of the next write.
Result<Unit, WorktreeError> run_change(const git::GitPlace& dir, const std::vector<std::string>& args) {
  git::GitCommand command = change_in(dir).args(args);
  TRY(worktree_answer(command, git::run_recorded_git(dir, command, git::GitReach::kWorktrees)));
  return Unit{};
}

// A value that git would take for an option.
Result<Unit, WorktreeError> refuse_dash(const std::string& value) {
  if (value.empty() || value.front() != '-') return Unit{};
  return err(WorktreeError::Git{translate("error.worktree.dash", {{"value", value}})});
}

// A name that git keeps for a new worktree (its folder, its branch): within the bounds of
// every branch, remote and tag name.
Result<Unit, WorktreeError> bound_name(const std::string& value) {
  auto checked = git::check_name_length(value);
  if (!checked.ok()) return err(worktree_error(checked.error()));
  return Unit{};
}

}  // namespace

std::optional<std::string> listed_folder(const std::vector<git::WorktreeInfo>& list, const std::string& path,
                                         ListedBare bare) {
  namespace fs = std::filesystem;
  // A relative path would be resolved against the program's own folder, which names nothing.
  const bool absolute = !path.empty() && path.front() == '/';
  std::error_code ec;
  const fs::path wanted = absolute ? fs::canonical(path, ec) : fs::path();
  const bool resolved = absolute && !ec;
  for (const auto& w : list) {
    if (w.is_bare && bare == ListedBare::kSkip) continue;
    if (w.path == path) return w.path;
    if (!resolved) continue;
    std::error_code listed_ec;
    const fs::path listed = fs::canonical(w.path, listed_ec);
    if (!listed_ec && listed == wanted) return w.path;
  }
  return std::nullopt;
}

WorktreeError worktree_error(const git::GitError& e) {
  if (auto* io = e.as<git::GitError::Io>()) {
    IoError error = io->error;
    // No git on the search path: the process layer's own words for it.
    if (error.code == ENOENT) error = IoError::described("program not found");
    return WorktreeError::Io{std::move(error)};
  }
  if (auto* p = e.as<git::GitError::PathEncoding>()) return WorktreeError::PathEncoding{p->path};
  // Every other kind in the words the page would give it: never an empty text.
  return WorktreeError::Git{git::error_text(e)};
}

Result<std::string, WorktreeError> run_worktree_git(const git::GitCommand& command) {
  return worktree_answer(command, git::run_git_command(command));
}

Result<Unit, WorktreeError> refuse_nul(const std::string& value) {
  if (!has_nul(value)) return Unit{};
  std::string shown;
  for (char ch : value) {
    if (ch == '\0')
      shown += "\\0";
    else
      shown += ch;
  }
  return err(WorktreeError::PathEncoding{lossy_utf8(shown)});
}

Result<std::vector<git::WorktreeInfo>, WorktreeError> list_worktrees(const git::GitPlace& workdir) {
  TRY_ASSIGN(std::string out, run_worktree_git(read_in(workdir).args({"worktree", "list", "--porcelain"})));
  return git::parse_worktree_porcelain(out);
}

Result<Unit, WorktreeError> create_worktree(const git::GitPlace& workdir, const std::string& path,
                                            const std::string& branch, bool new_branch) {
  TRY(bound_name(path));
  TRY(bound_name(branch));
  TRY(refuse_dash(branch));
  TRY(refuse_dash(path));
  TRY(refuse_nul(path));
  if (new_branch) return run_change(workdir, {"worktree", "add", "-b", branch, path});
  return run_change(workdir, {"worktree", "add", path, branch});
}

Result<Unit, WorktreeError> remove_worktree(const git::GitPlace& workdir, const std::string& path, bool force) {
  TRY(refuse_dash(path));
  TRY(refuse_nul(path));
  if (force) return run_change(workdir, {"worktree", "remove", "--force", path});
  return run_change(workdir, {"worktree", "remove", path});
}

Result<Unit, WorktreeError> prune_worktrees(const git::GitPlace& workdir) {
  return run_change(workdir, {"worktree", "prune"});
}

Result<WorktreeStatus, WorktreeError> worktree_status(const git::GitPlace& workdir, const std::string& path) {
  TRY(refuse_nul(path));
  // Only a worktree of this repository: git run in any other folder would read (and run)
  // what that folder's own repository configures.
  TRY_ASSIGN(auto list, list_worktrees(workdir));
  const std::optional<std::string> folder = listed_folder(list, path, ListedBare::kSkip);
  if (!folder) return err(WorktreeError::Git{translate("error.worktree.notListed", {{"path", lossy_utf8(path)}})});

  // The session's own working tree is where git finds its repository as the session does
  // (one that core.worktree names has nothing in it that leads back); any other by its folder.
  const std::optional<std::string> own = listed_folder({git::WorktreeInfo{.path = workdir.folder}}, *folder,
                                                        ListedBare::kKeep);
  const git::GitPlace place = own ? workdir : git::GitPlace(*folder);
  // git's status goes into the worktree's submodules too: their filter drivers are off as well.
  auto read = git::read_command_with_submodules(place);
  if (!read.ok()) return err(worktree_error(read.error()));
  TRY_ASSIGN(std::string status, run_worktree_git(read.value().args({"status", "--porcelain"})));
  WorktreeStatus out;
  out.changed_files = git::count_status_lines(status);
  // No upstream (or any other failure of the count) is an answer: level and untracked.
  auto counts = run_worktree_git(read_in(place).args({"rev-list", "--left-right", "--count", "HEAD...@{upstream}"}));
  if (counts.ok()) {
    std::tie(out.ahead, out.behind) = git::parse_left_right_counts(counts.value());
    out.has_upstream = true;
  }
  return out;
}

}  // namespace tarnwick::core
