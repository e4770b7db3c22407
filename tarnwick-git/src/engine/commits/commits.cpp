// Commits, history rewriting and stashes: one git run each.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/branches/branch_lookup.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/history/commit_text.h"
#include "engine/history/history.h"
#include "engine/ref_names.h"
#include "engine/remote/promisor.h"
#include "engine/write_safety/git_run_record.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/commit_made.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

enum class Editor { Default, None };

// The common road: the working folder, then one git run with the arguments, with our record
// of it for the recovery should the program be killed while it runs.
GitResult<std::string> git_in_repo(Repository& repo, const std::vector<std::string>& args,
                                   Editor editor = Editor::Default, const GitWrite& kind = GitWrite::kPlain) {
  TRY(require_workdir(repo));
  GitCommand command = GitCommand::in(place_of(repo));
  if (editor == Editor::None) command.no_editor();
  command.args(args);
  return run_git_writing(raw(repo), command, kind);
}

GitResult<Unit> run_dropping_output(Repository& repo, const std::vector<std::string>& args,
                                    Editor editor = Editor::Default, const GitWrite& kind = GitWrite::kPlain) {
  TRY(git_in_repo(repo, args, editor, kind));
  return Unit{};
}

std::string stash_ref(std::uint32_t index) { return "stash@{" + std::to_string(index) + "}"; }

// The record of a write that merges `theirs` (a commit's name) into the index and working
// tree from `base` (its own, as `base_of` gives it): what a kill's recovery puts back. A
// name that resolves to no commit is git's to refuse; its run has nothing to put back.
GitWrite tree_merge(git_repository* repo, const std::string& theirs, const std::string& base) {
  const std::string to = commit_hex(repo, theirs);
  if (to.empty()) return GitWrite::kPlain;
  return GitWrite::tree_merge(base, to);
}

// The message as git is to store it: in the encoding i18n.commitEncoding names, which git
// writes in the commit's header without converting the bytes it is given.
GitResult<std::string> message_to_store(const RepoConfig& config, const std::string& message) {
  return message_in_encoding(config.text("i18n.commitEncoding"), message);
}

// Whether the index holds what HEAD holds, so git had nothing to commit (a merge waiting for
// its commit has something, whatever the index holds).
bool nothing_staged(git_repository* repo) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) return false;
  auto index = fresh_index(repo);
  if (!index.ok()) return false;
  ObjectHandle tree = head_peeled(repo, GIT_OBJECT_TREE);
  if (!tree) return git_index_entrycount(index->get()) == 0;
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_index(&raw_diff, repo, reinterpret_cast<git_tree*>(tree.get()), index->get(), nullptr) < 0) {
    git_error_clear();
    return false;
  }
  DiffHandle diff(raw_diff);
  return git_diff_num_deltas(diff.get()) == 0;
}

// The key file that user.signingKey names for an SSH signature of the commit
// (commit.gpgSign, gpg.format "ssh"), as it is written, when no file is there: ssh-keygen
// then fails to load it. A key given as its text ("key::", "ssh-...") names no file.
std::optional<std::string> missing_signing_key(const RepoConfig& config, const std::string& workdir) {
  if (!config.flag("commit.gpgSign", false)) return std::nullopt;
  const std::optional<std::string> format = config.text("gpg.format");
  if (!format || *format != "ssh") return std::nullopt;
  const std::optional<std::string> key = config.text("user.signingKey");
  if (!key || key->empty() || key->rfind("key::", 0) == 0 || key->rfind("ssh-", 0) == 0) return std::nullopt;
  std::string path = *key;
  if (path.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    path = std::string(home ? home : "") + path.substr(1);
  } else if (path.front() != '/') {
    path = workdir + path;  // git runs ssh-keygen in the working tree
  }
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec) return std::nullopt;
  return *key;
}

// A failed commit in the user's words: nothing was staged, the signing key is missing, or
// git's failure as every run's.
GitError commit_refusal(Repository& repo, const RepoConfig& config, const GitCommand& command,
                        const ProcessOutput& out) {
  const std::string said = failed_run_text(command, out);
  if (!repo.workdir()) return GitError::Message{said};
  if (auto key = missing_signing_key(config, *repo.workdir()))
    return GitError::Message{translate("error.commit.signingKeyMissing", {{"key", lossy_utf8(*key)}}) + "\n" +
                             git_failure_message(out.out, out.err)};
  return GitError::Message{said};
}

// One commit run (commit or amend): the message stored in the repository's commit encoding,
// git's output on success, a refusal in the user's words otherwise.
GitResult<std::string> run_commit(Repository& repo, std::vector<std::string> args, const std::string* message) {
  TRY(require_workdir(repo));
  const RepoConfig config = RepoConfig::as_git_reads(raw(repo));
  if (message) {
    TRY_ASSIGN(std::string stored, message_to_store(config, *message));
    args.push_back("-m");
    args.push_back(std::move(stored));
  }
  const GitCommand command = GitCommand::in(place_of(repo)).args(args);
  TRY_ASSIGN(ProcessOutput out, run_git_write(raw(repo), command));
  if (out.success()) return lossy_utf8(out.out);
  // git says it had nothing to commit with its whole status, in its own language.
  const bool amending = std::find(args.begin(), args.end(), "--amend") != args.end();
  if (!amending && out.exit_code == 1 && nothing_staged(raw(repo)))
    return err(GitError::Message{translate("error.commit.nothingStaged")});
  return err(commit_refusal(repo, config, command, out));
}

}  // namespace

GitResult<std::string> DefaultGitEngine::commit_staged(Repository& repo, const std::string& message,
                                                       bool no_verify) {
  // git's summary line then names the commit it made by its whole id: the run's own commit,
  // whatever other programs commit meanwhile and whatever message git ends up storing.
  std::vector<std::string> args{"-c", "core.abbrev=" + std::to_string(GIT_OID_HEXSZ), "commit"};
  if (no_verify) args.push_back("--no-verify");
  TRY(require_workdir(repo));
  // What HEAD and its reflog held before git ran: our commit sits on that HEAD, and the
  // entries the reflog gains are where to look when another program moves HEAD meanwhile.
  CommitRun run;
  if (ObjectHandle head = head_peeled(raw(repo), GIT_OBJECT_COMMIT)) {
    run.head_before = oid_hex(git_object_id(head.get()));
  }
  run.reflog_before = head_reflog_end(repo);
  // The commit carries the message as stored, in the repository's commit encoding.
  TRY_ASSIGN(run.message, message_to_store(RepoConfig::as_git_reads(raw(repo)), message));
  TRY_ASSIGN(run.output, run_commit(repo, args, &message));
  return find_commit_made(repo, run);
}

GitResult<Unit> DefaultGitEngine::rename_local_branch(Repository& repo, const std::string& old_name,
                                                      const std::string& new_name) {
  TRY(check_git_value(old_name));
  TRY(check_git_value(new_name));
  // git refuses a name it cannot take, or one another branch has, in its English: said
  // here in the interface language before git runs. A rename onto its own name is git's.
  TRY(check_branch_name(new_name));
  if (new_name != old_name && find_branch(raw(repo), new_name, GIT_BRANCH_LOCAL))
    return err(GitError::Message{translate("error.branch.exists", {{"name", new_name}})});
  return run_dropping_output(repo, {"branch", "-m", old_name, new_name});
}

GitResult<Unit> DefaultGitEngine::checkout_revision(Repository& repo, const std::string& rev) {
  TRY(check_git_value(rev));
  // "--" ends the revisions: a revision is never taken for a file name, and with no path
  // after it this is git's switch to a detached HEAD, not a checkout of files. That is git's
  // own safe checkout, as safe here as the branch switch: a local change or an untracked
  // file the target would overwrite refuses it before anything is written ("would be
  // overwritten by checkout"), and the changes it can carry (a staged new file among them)
  // stay. A run killed part way is put back from the index at the next open: the files
  // git had written are the target's, the index still the one before (tree_write_undo.h).
  git_repository* r = raw(repo);
  return run_dropping_output(repo, {"checkout", rev, "--"}, Editor::Default, tree_merge(r, rev, ref_id_hex(r, "HEAD")));
}

GitResult<Unit> DefaultGitEngine::amend_head(Repository& repo, const std::string& message, bool no_verify) {
  std::vector<std::string> args{"commit", "--amend"};
  if (no_verify) args.push_back("--no-verify");
  const bool keeps_message = trim(message).empty();
  if (keeps_message) args.push_back("--no-edit");
  TRY(run_commit(repo, args, keeps_message ? nullptr : &message));
  return Unit{};
}

GitResult<Unit> DefaultGitEngine::cherry_pick_commits(Repository& repo, const std::vector<std::string>& oids) {
  for (const auto& oid : oids) TRY(check_git_value(oid));
  std::vector<std::string> args{"cherry-pick"};
  args.insert(args.end(), oids.begin(), oids.end());
  // The first pick is the one a kill can leave part way with nothing of git's to resume;
  // with more, git keeps its list of picks for --continue and --abort from the start.
  git_repository* r = raw(repo);
  const GitWrite kind = oids.empty() ? GitWrite::kPlain : tree_merge(r, oids.front(), commit_hex(r, oids.front() + "^"));
  return run_dropping_output(repo, args, Editor::None, kind);
}

GitResult<Unit> DefaultGitEngine::rebase_current_onto(Repository& repo, const std::string& branch) {
  TRY(check_git_value(branch));
  return run_dropping_output(repo, {"rebase", branch}, Editor::None);
}

GitResult<Unit> DefaultGitEngine::revert_commit_id(Repository& repo, const std::string& oid) {
  TRY(check_git_value(oid));
  git_repository* r = raw(repo);
  return run_dropping_output(repo, {"revert", "--no-edit", oid}, Editor::Default,
                             tree_merge(r, oid + "^", commit_hex(r, oid)));
}

GitResult<Unit> DefaultGitEngine::reset_head_to(Repository& repo, const std::string& oid, ResetMode mode) {
  TRY(check_git_value(oid));
  // Only a hard reset and a keeping one write the working tree; the other modes write the
  // index (and HEAD) whole, by a rename of git's. A keeping reset writes as a checkout does.
  git_repository* r = raw(repo);
  GitWrite kind = GitWrite::kPlain;
  if (mode == ResetMode::Hard) kind = GitWrite::hard_reset(commit_hex(r, oid));
  if (mode == ResetMode::Keep) kind = tree_merge(r, oid, ref_id_hex(r, "HEAD"));
  return run_dropping_output(repo, {"reset", std::string(reset_option(mode)), oid, "--"}, Editor::Default, kind);
}

GitResult<Unit> DefaultGitEngine::merge_into_head(Repository& repo, const std::string& branch) {
  TRY(check_git_value(branch));
  TRY(require_workdir(repo));
  // In a partial clone, what the merge reads (each side's changes since their base) is
  // fetched first, as the other reads do, so a remote that is gone is said in our words and
  // not in git's lazy fetch's. What does not resolve is git's to refuse.
  Promisor promisor(repo, credential_helper_, FetchLocks::kKeep);
  if (promisor.partial()) {
    git_repository* r = raw(repo);
    ObjectHandle ours = head_peeled(r, GIT_OBJECT_COMMIT);
    git_object* named = nullptr;
    if (ours && git_revparse_single(&named, r, branch.c_str()) == 0) {
      ObjectHandle theirs_named(named);
      git_object* peeled = nullptr;
      if (git_object_peel(&peeled, theirs_named.get(), GIT_OBJECT_COMMIT) == 0) {
        ObjectHandle theirs(peeled);
        if (auto base = merge_base(History::of(r), *git_object_id(ours.get()), *git_object_id(theirs.get()));
            base.ok()) {
          const std::string from = oid_hex(&*base);
          TRY(promisor.for_revision_diff(from, oid_hex(git_object_id(ours.get()))));
          TRY(promisor.for_revision_diff(from, oid_hex(git_object_id(theirs.get()))));
        }
      }
    }
    git_error_clear();
  }
  return run_dropping_output(repo, {"merge", "--no-edit", branch}, Editor::Default, merge_write(raw(repo), branch));
}

GitResult<Unit> DefaultGitEngine::stash_push(Repository& repo, const std::string& message) {
  std::vector<std::string> args{"stash", "push", "--include-untracked"};
  if (!message.empty()) {
    args.push_back("-m");
    args.push_back(message);
  }
  return run_dropping_output(repo, args, Editor::Default, GitWrite::kStashPush);
}

GitResult<std::vector<StashEntry>> DefaultGitEngine::stash_entries(Repository& repo) {
  // A read, which the page makes on every open: git's log of the stash runs no program the
  // repository names (a signature checker above all, with log.showSignature set).
  TRY(require_workdir(repo));
  TRY_ASSIGN(auto out, run_git(GitCommand::in(place_of(repo)).read_only().args({"stash", "list"})));
  return parse_stash_list(out);
}

// A stash's apply merges the entry's working tree into the index from the commit the entry
// was made on. A pop killed once the apply has landed keeps its entry beside the applied
// changes, as git's own pop does when the apply meets a conflict: nothing is lost, and the
// user drops the entry when they see fit.
GitResult<Unit> DefaultGitEngine::stash_pop_index(Repository& repo, std::uint32_t index) {
  git_repository* r = raw(repo);
  return run_dropping_output(repo, {"stash", "pop", stash_ref(index)}, Editor::Default,
                             tree_merge(r, stash_ref(index), commit_hex(r, stash_ref(index) + "^1")));
}

GitResult<Unit> DefaultGitEngine::stash_apply_index(Repository& repo, std::uint32_t index) {
  git_repository* r = raw(repo);
  return run_dropping_output(repo, {"stash", "apply", stash_ref(index)}, Editor::Default,
                             tree_merge(r, stash_ref(index), commit_hex(r, stash_ref(index) + "^1")));
}

GitResult<Unit> DefaultGitEngine::stash_drop_index(Repository& repo, std::uint32_t index) {
  return run_dropping_output(repo, {"stash", "drop", stash_ref(index)});
}

}  // namespace tarnwick::git
