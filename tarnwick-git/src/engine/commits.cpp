// Commits, history rewriting and stashes: one git run each.
#include <optional>

#include "engine/libgit2.h"
#include "tarnwick/git/commit_made.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

enum class Editor { Default, None };

// The common road: the working folder, then one git run with the arguments.
GitResult<std::string> git_in_repo(Repository& repo, const std::vector<std::string>& args,
                                   Editor editor = Editor::Default) {
  TRY_ASSIGN(auto workdir, require_workdir(repo));
  GitCommand command = GitCommand::in(workdir);
  if (editor == Editor::None) command.no_editor();
  command.args(args);
  return run_git(command);
}

GitResult<Unit> run_dropping_output(Repository& repo, const std::vector<std::string>& args,
                                    Editor editor = Editor::Default) {
  TRY(git_in_repo(repo, args, editor));
  return Unit{};
}

std::string stash_ref(std::uint32_t index) { return "stash@{" + std::to_string(index) + "}"; }

}  // namespace

GitResult<std::string> DefaultGitEngine::commit_staged(Repository& repo, const std::string& message,
                                                       bool no_verify) {
  std::vector<std::string> args{"commit"};
  if (no_verify) args.push_back("--no-verify");
  args.push_back("-m");
  args.push_back(message);
  // What HEAD and its reflog held before git ran: our commit sits on that HEAD, and the
  // entries the reflog gains are where to look when another program moves HEAD meanwhile.
  CommitRun run;
  if (ObjectHandle head = head_peeled(raw(repo), GIT_OBJECT_COMMIT)) {
    run.head_before = oid_hex(git_object_id(head.get()));
  }
  run.reflog_before = head_reflog_end(repo);
  run.message = message;
  TRY_ASSIGN(run.output, git_in_repo(repo, args));
  return find_commit_made(repo, run);
}

GitResult<Unit> DefaultGitEngine::rename_local_branch(Repository& repo, const std::string& old_name,
                                                      const std::string& new_name) {
  TRY(check_git_value(old_name));
  TRY(check_git_value(new_name));
  return run_dropping_output(repo, {"branch", "-m", old_name, new_name});
}

GitResult<Unit> DefaultGitEngine::checkout_revision(Repository& repo, const std::string& rev) {
  TRY(check_git_value(rev));
  // "--" ends the revisions: a revision is never taken for a file name.
  return run_dropping_output(repo, {"checkout", rev, "--"});
}

GitResult<Unit> DefaultGitEngine::amend_head(Repository& repo, const std::string& message, bool no_verify) {
  std::vector<std::string> args{"commit", "--amend"};
  if (no_verify) args.push_back("--no-verify");
  if (!trim(message).empty()) {
    args.push_back("-m");
    args.push_back(message);
  } else {
    args.push_back("--no-edit");
  }
  return run_dropping_output(repo, args);
}

GitResult<Unit> DefaultGitEngine::cherry_pick_commits(Repository& repo, const std::vector<std::string>& oids) {
  for (const auto& oid : oids) TRY(check_git_value(oid));
  std::vector<std::string> args{"cherry-pick"};
  args.insert(args.end(), oids.begin(), oids.end());
  return run_dropping_output(repo, args, Editor::None);
}

GitResult<Unit> DefaultGitEngine::rebase_current_onto(Repository& repo, const std::string& branch) {
  TRY(check_git_value(branch));
  return run_dropping_output(repo, {"rebase", branch}, Editor::None);
}

GitResult<Unit> DefaultGitEngine::revert_commit_id(Repository& repo, const std::string& oid) {
  TRY(check_git_value(oid));
  return run_dropping_output(repo, {"revert", "--no-edit", oid});
}

GitResult<Unit> DefaultGitEngine::reset_head_to(Repository& repo, const std::string& oid, ResetMode mode) {
  TRY(check_git_value(oid));
  return run_dropping_output(repo, {"reset", std::string(reset_option(mode)), oid, "--"});
}

GitResult<Unit> DefaultGitEngine::merge_into_head(Repository& repo, const std::string& branch) {
  TRY(check_git_value(branch));
  return run_dropping_output(repo, {"merge", "--no-edit", branch});
}

GitResult<Unit> DefaultGitEngine::stash_push(Repository& repo, const std::string& message) {
  std::vector<std::string> args{"stash", "push", "--include-untracked"};
  if (!message.empty()) {
    args.push_back("-m");
    args.push_back(message);
  }
  return run_dropping_output(repo, args);
}

GitResult<std::vector<StashEntry>> DefaultGitEngine::stash_entries(Repository& repo) {
  // A read, which the page makes on every open: git's log of the stash runs no program the
  // repository names (a signature checker above all, with log.showSignature set).
  TRY_ASSIGN(auto workdir, require_workdir(repo));
  TRY_ASSIGN(auto out, run_git(GitCommand::in(workdir).read_only().args({"stash", "list"})));
  return parse_stash_list(out);
}

GitResult<Unit> DefaultGitEngine::stash_pop_index(Repository& repo, std::uint32_t index) {
  return run_dropping_output(repo, {"stash", "pop", stash_ref(index)});
}

GitResult<Unit> DefaultGitEngine::stash_apply_index(Repository& repo, std::uint32_t index) {
  return run_dropping_output(repo, {"stash", "apply", stash_ref(index)});
}

GitResult<Unit> DefaultGitEngine::stash_drop_index(Repository& repo, std::uint32_t index) {
  return run_dropping_output(repo, {"stash", "drop", stash_ref(index)});
}

}  // namespace tarnwick::git
