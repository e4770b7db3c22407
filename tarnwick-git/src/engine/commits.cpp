// Commits, history rewriting and stashes: one git run each.
#include <optional>

#include "engine/libgit2.h"
#include "tarnwick/base/utf8.h"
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

std::string hex_of(const git_oid* id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return std::string(hex);
}

// HEAD's reflog; none when HEAD has none (a reflog that cannot be read counts as none).
ReflogHandle head_reflog(git_repository* repo) {
  git_reflog* log = nullptr;
  if (git_reflog_read(&log, repo, "HEAD") < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReflogHandle(log);
}

std::size_t entry_count(const ReflogHandle& log) { return log ? git_reflog_entrycount(log.get()) : 0; }

// Whether git stored `given` as this commit's message: cleaned up as git does for a message
// given with -m (white space, or comments too where the configuration asks for it), or verbatim.
bool has_message(const git_commit* commit, const std::string& given) {
  const char* stored = git_commit_message(commit);
  if (!stored) return false;
  if (given == stored) return true;
  for (int strip_comments : {0, 1}) {
    BufGuard cleaned;
    if (git_message_prettify(&cleaned.buf, given.c_str(), strip_comments, '#') < 0) {
      git_error_clear();
      continue;
    }
    if (cleaned.str() == stored) return true;
  }
  return false;
}

// The commit `id` if it carries our message and sits on `parent` (none: a first commit).
CommitHandle ours_on(git_repository* repo, const git_oid* id, const git_oid* parent, const std::string& message) {
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, repo, id) < 0) {
    git_error_clear();
    return nullptr;
  }
  CommitHandle commit(raw_commit);
  const git_oid* first_parent = git_commit_parentcount(raw_commit) ? git_commit_parent_id(raw_commit, 0) : nullptr;
  const bool on_parent = parent ? first_parent && git_oid_equal(first_parent, parent) : first_parent == nullptr;
  if (!on_parent || !has_message(raw_commit, message)) return nullptr;
  return commit;
}

// The commit that our git commit made. Usually HEAD, on top of what HEAD was before. Another
// program may commit in the same repository meanwhile (before ours or after it), or move
// HEAD elsewhere: then the entries HEAD's reflog gained since `reflog_before` name every
// commit made on it, and ours is the earliest that carries our message on the commit HEAD
// held just before it. Without such an entry (no reflog, or a hook rewrote the message)
// HEAD is all there is to answer.
GitResult<std::string> commit_made(git_repository* repo, const std::optional<git_oid>& before,
                                   std::size_t reflog_before, const std::string& message) {
  TRY_ASSIGN(CommitHandle head, head_commit_of(repo));
  const git_oid* head_id = git_commit_id(head.get());
  if (ours_on(repo, head_id, before ? &*before : nullptr, message)) return hex_of(head_id);
  ReflogHandle log = head_reflog(repo);
  const std::size_t count = entry_count(log);
  const std::size_t added = count >= reflog_before ? count - reflog_before : count;
  for (std::size_t i = added; i-- > 0;) {
    const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), i);
    if (!entry) continue;
    const git_oid* old_id = git_reflog_entry_id_old(entry);
    const git_oid* new_id = git_reflog_entry_id_new(entry);
    if (ours_on(repo, new_id, git_oid_is_zero(old_id) ? nullptr : old_id, message)) return hex_of(new_id);
  }
  return hex_of(head_id);
}

}  // namespace

GitResult<std::string> DefaultGitEngine::commit_staged(Repository& repo, const std::string& message,
                                                       bool no_verify) {
  std::vector<std::string> args{"commit"};
  if (no_verify) args.push_back("--no-verify");
  args.push_back("-m");
  args.push_back(message);
  git_repository* r = raw(repo);
  std::optional<git_oid> before;
  if (ObjectHandle head = head_peeled(r, GIT_OBJECT_COMMIT)) before = *git_object_id(head.get());
  const std::size_t reflog_before = entry_count(head_reflog(r));
  TRY(git_in_repo(repo, args));
  return commit_made(r, before, reflog_before, message);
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
  TRY_ASSIGN(auto out, git_in_repo(repo, {"stash", "list"}));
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
