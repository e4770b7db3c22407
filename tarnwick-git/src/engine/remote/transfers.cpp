// Everything that talks to a remote through git: fetching, pulling and pushing branches,
// publishing and deleting tags on a remote, a remote's tag names, and handing a user name
// and password for an HTTP(S) remote to our credential helper.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/foundation/repo_config.h"
#include "engine/ref_names.h"
#include "engine/remote/credentials.h"
#include "engine/remote/push_refusal.h"
#include "engine/remote/users_transport.h"
#include "engine/write_safety/git_run_record.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/lock_yield.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// How long the helper may take to say whether the Secret Service answers.
constexpr std::chrono::seconds kHelperCheckLimit{30};

// Our helper first tells whether the Secret Service answers: git itself takes no notice
// when a helper fails to store, so a credential that went nowhere would count as saved.
// Bounded as every program of the engine's is, and by a whole limit of its own besides,
// which comes first.
GitResult<Unit> check_helper_store(const std::string& program) {
  ProcessSpec spec;
  spec.argv = {program, "check"};
  spec.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kHelperCheckLimit);
  auto ran = run_bounded_locally(std::move(spec));
  if (!ran.ok()) return err(GitError::Message{program + ": " + ran.error().text()});
  if (!ran->success())
    return err(GitError::Message{ran->timed_out || ran->stalled ? program + ": the Secret Service did not answer in time"
                                                                : git_failure_message(ran->out, ran->err)});
  return Unit{};
}

// The helpers git runs for a credential, in its order: every "credential.helper" value
// from the lowest configuration level to the highest, an empty value emptying the list.
std::vector<std::string> helper_list(const RepoConfig& config) {
  std::vector<std::string> helpers;
  config.each("^credential\\.helper$", [&](std::string_view, const char* value) {
    std::string v = value ? value : "";
    if (v.empty())
      helpers.clear();
    else
      helpers.push_back(std::move(v));
  });
  return helpers;
}

// A credential subcommand of git that consults our helper and no other.
std::vector<std::string> only_our_helper(const std::string& ours, std::vector<std::string> args) {
  std::vector<std::string> full{"-c", "credential.helper=", "-c", "credential.helper=" + ours};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

const std::string kTagPrefix = "refs/tags/";
const std::string kBranchPrefix = "refs/heads/";

// A name bound for a refspec, checked and written out in full on both sides; forcing is
// never spelled with '+' here, only with git's own options.
GitResult<std::string> full_refspec(const std::string& prefix, const std::string& name) {
  TRY(check_refspec_name(prefix, name));
  return prefix + name + ":" + prefix + name;
}
GitResult<std::string> full_ref(const std::string& prefix, const std::string& name) {
  TRY(check_refspec_name(prefix, name));
  return prefix + name;
}

}  // namespace

// The working folder, then one network git run whose output is dropped. git asks for
// credentials only through the user's own helpers and ours (credential_access).
GitResult<Unit> DefaultGitEngine::run_network(Repository& repo, const std::vector<std::string>& args,
                                              bool into_submodules) {
  TRY(require_workdir(repo));
  TRY_ASSIGN(auto access, credential_access(repo, credential_helper_));
  TRY(run_git_writing(raw(repo), GitCommand::in(place_of(repo)).network().credentials(access).args(args),
                      GitWrite::kPlain, into_submodules ? GitReach::kSubmodules : GitReach::kOwn));
  return Unit{};
}

// A push reads refs and objects, and writes only what it learns of the remote (the
// remote-tracking ref, the upstream setting). So the repository's reads may go on while it
// waits on the server (outside_locks); the caller's changes keep waiting.
GitResult<Unit> DefaultGitEngine::run_push(Repository& repo, const std::vector<std::string>& args) {
  TRY(require_workdir(repo));
  TRY_ASSIGN(auto access, credential_access(repo, credential_helper_));
  GitCommand command = GitCommand::in(place_of(repo)).network().credentials(access).args(args);
  TRY_ASSIGN(ProcessOutput out, outside_locks([&] { return run_git_command(command); }));
  if (out.success()) return Unit{};
  // A refusal whose cause is a common one says it in the interface language, git's own
  // text after it; any other keeps the sentence that names the command.
  const std::string said = git_failure_message(out.out, out.err);
  if (auto key = push_refusal_key(said)) return err(GitError::Message{translate(*key) + "\n" + said});
  return err(GitError::Message{failed_run_text(command, out)});
}

// A pull is git's fetch of the branch into FETCH_HEAD, then git's merge of FETCH_HEAD, as
// git's own pull runs them. The fetch adds objects and remote-tracking refs only, so the
// reads may go on while it waits on the server. The merge writes the working tree and runs
// with the locks held. The program's other fetches leave FETCH_HEAD alone, so the merge
// takes what this fetch wrote. The reflogs and, on failure, git's lines are the ones git's
// pull would give (`pull_options` as it would have been asked for).
GitResult<Unit> DefaultGitEngine::run_pull(Repository& repo, const std::string& remote, const std::string& ref,
                                           const std::string& pull_options,
                                           const std::vector<std::string>& merge_options) {
  TRY(require_workdir(repo));
  const GitPlace workdir = place_of(repo);
  TRY_ASSIGN(auto access, credential_access(repo, credential_helper_));
  GitCommand fetch = GitCommand::in(workdir).network().credentials(access).args(
      {"fetch", "--progress", "--upload-pack=git-upload-pack", remote, ref});
  TRY_ASSIGN(ProcessOutput fetched, outside_locks([&] { return run_git_command(fetch); }));
  // Either step's failure is the pull's, as the user asked for a pull.
  const GitCommand named = GitCommand::without_folder().arg("pull");
  if (!fetched.success()) return err(GitError::Message{failed_run_text(named, fetched)});

  std::vector<std::string> merge{"merge"};
  merge.insert(merge.end(), merge_options.begin(), merge_options.end());
  merge.emplace_back("FETCH_HEAD");
  const std::string action = "pull " + pull_options + " " + remote + " " + ref;
  const GitCommand merging = GitCommand::in(workdir).reflog_action(action).args(merge);
  TRY_ASSIGN(ProcessOutput merged, run_git_write(raw(repo), merging, merge_write(raw(repo), "FETCH_HEAD")));
  if (!merged.success()) {
    merged.err = fetched.err + "\n" + merged.err;
    return err(GitError::Message{failed_run_text(named, merged)});
  }
  return Unit{};
}

// A network read of `remote` that runs whether or not the user asked for it (the tags view
// loads its remote's tags, the page fetches on a timer): the read road's protections (no
// hook among them), no alternate-refs program, the user's transport settings in place of
// the repository's (users_transport), the credentials of run_network, and git's own
// upload-pack whatever the repository names for the remote (given as "--upload-pack" with
// `args`, after the subcommand). core.sshCommand and core.gitProxy stay: users reach their
// servers with them.
GitResult<std::string> DefaultGitEngine::run_background_read(Repository& repo, const std::string& remote,
                                                             const std::vector<std::string>& args,
                                                             bool into_submodules) {
  TRY(require_workdir(repo));
  TRY_ASSIGN(auto access, credential_access(repo, credential_helper_));
  TRY_ASSIGN(GitCommand command, read_command(place_of(repo)));
  TRY_ASSIGN(TransportSettings transport, into_submodules
                                              ? users_transport_with_submodules(raw(repo), place_of(repo), remote)
                                              : users_transport(place_of(repo), remote));
  return run_git(command.without_alternate_refs().network().transport(transport).credentials(access).args(args));
}

GitResult<Unit> DefaultGitEngine::push_tag_to_remote(Repository& repo, const std::string& remote, const std::string& name) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto spec, full_refspec(kTagPrefix, name));
  return run_push(repo, {"push", "--progress", remote, spec});
}

GitResult<Unit> DefaultGitEngine::delete_remote_tag_ref(Repository& repo, const std::string& remote, const std::string& name) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto ref, full_ref(kTagPrefix, name));
  return run_push(repo, {"push", "--progress", remote, "--delete", ref});
}

GitResult<std::vector<std::string>> DefaultGitEngine::list_remote_tags(Repository& repo, const std::string& remote) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto out, run_background_read(repo, remote, {"ls-remote", "--upload-pack=git-upload-pack", "--tags", "--refs", remote}));
  return parse_remote_tags(out);
}

// The program's own fetches write no FETCH_HEAD: that is the pull's, which merges it after
// its fetch, and may let them run meanwhile.
GitResult<Unit> DefaultGitEngine::fetch_prune(Repository& repo, const std::string& remote) {
  // The page's timer fetches through here too, and the user's fetch cannot be told apart.
  TRY(check_git_value(remote));
  TRY(run_background_read(repo, remote,
                          {"fetch", "--progress", "--upload-pack=git-upload-pack", "--no-write-fetch-head", "--prune",
                           remote},
                          true));
  return Unit{};
}

GitResult<Unit> DefaultGitEngine::fetch_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto spec, full_refspec(kBranchPrefix, branch));
  return run_network(repo,
                     {"fetch", "--progress", "--upload-pack=git-upload-pack", "--no-write-fetch-head", remote, spec});
}

GitResult<Unit> DefaultGitEngine::push_branch(Repository& repo, const std::string& remote, const std::string& branch, bool force) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto spec, full_refspec(kBranchPrefix, branch));
  std::vector<std::string> args{"push", "--progress", "--set-upstream"};
  if (force) args.emplace_back("--force-with-lease");
  args.push_back(remote);
  args.push_back(std::move(spec));
  return run_push(repo, args);
}

GitResult<Unit> DefaultGitEngine::delete_remote_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto ref, full_ref(kBranchPrefix, branch));
  return run_push(repo, {"push", "--progress", remote, "--delete", ref});
}

// The branch of a pull is a refspec too ("a:b" would fetch into the local branch b). A pull
// runs git's own upload-pack for a remote on a local path, whatever the repository names
// for it, as the fetch the program starts by itself does.
GitResult<Unit> DefaultGitEngine::pull_fast_forward(Repository& repo, const std::string& remote, const std::string& branch) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto ref, full_ref(kBranchPrefix, branch));
  return run_pull(repo, remote, ref, "--ff-only", {"--ff-only"});
}

// git's pull hands pull.ff to its merge, where a merge alone reads merge.ff.
GitResult<Unit> DefaultGitEngine::pull_with_merge(Repository& repo, const std::string& remote, const std::string& branch) {
  TRY(check_git_value(remote));
  TRY_ASSIGN(auto ref, full_ref(kBranchPrefix, branch));
  std::vector<std::string> options{"--no-edit"};
  const RepoConfig config = RepoConfig::as_git_reads(raw(repo));
  if (config.text("pull.ff") == "only")
    options.emplace_back("--ff-only");
  else if (config.is_set("pull.ff"))
    options.emplace_back(config.flag("pull.ff", true) ? "--ff" : "--no-ff");
  return run_pull(repo, remote, ref, "--no-rebase --no-edit", options);
}

namespace {

// The checks of what the user typed, the remote's name among them (empty before a clone),
// in the order of save_credentials.
GitResult<Unit> check_typed_credentials(const std::string& remote, const std::string& username,
                                        const std::string& password) {
  if (password.empty() || trim(username).empty()) return err(GitError::Message{translate("error.credentials.required")});
  if (has_line_break(remote) || has_line_break(username) || has_line_break(password))
    return err(GitError::Message{translate("error.credentials.invalidChars")});
  // A NUL would cut the name libgit2 looks up and the credential git reads.
  if (has_nul(remote) || has_nul(username) || has_nul(password)) return err(nul_byte_error());
  return Unit{};
}

}  // namespace

GitResult<Unit> DefaultGitEngine::check_credentials_to_keep(const std::string& username, const std::string& password) {
  TRY(check_typed_credentials("", username, password));
  if (!credential_helper_.empty() && credential_helper_.front() == '/') TRY(check_helper_store(credential_helper_));
  return Unit{};
}

GitResult<Unit> DefaultGitEngine::save_credentials(Repository& repo, const std::string& remote, const std::string& username,
                                                   const std::string& password) {
  TRY(check_typed_credentials(remote, username, password));

  std::string url;
  {
    git_remote* found = nullptr;
    TRY(check(git_remote_lookup(&found, raw(repo), remote.c_str())));
    RemoteHandle handle(found);
    const char* u = git_remote_url(handle.get());
    url = u ? u : "";
    if (auto fault = utf8_fault(url)) return err(GitError::Utf8{*fault});
  }
  if (has_line_break(url)) return err(GitError::Message{translate("error.credentials.remoteInvalid")});
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return err(GitError::Message{translate("error.credentials.httpsOnly")});

  // Our helper goes where none usable is set, where the in-memory cache that earlier builds
  // wrote to the repository's own configuration stands, and where our helper is named at a
  // place the program has left. Any other helper stays, and ours is added after it, so that
  // the next fetch finds what the Secret Service keeps.
  const std::string ours = helper_setting(credential_helper_);
  bool set_ours = false, add_ours = false;
  {
    const RepoConfig config = RepoConfig::as_git_reads(raw(repo));
    const std::optional<std::string> value = config.text("credential.helper");
    if (!value) {
      set_ours = true;
    } else {
      const std::string& helper = *value;
      set_ours = helper.empty() || helper == "osxkeychain" || !is_utf8(helper) ||
                 (helper != ours && names_our_helper(helper));
      if (helper == "cache") set_ours = config.own_file_text("credential.helper") == "cache";
      if (!set_ours) {
        const auto helpers = helper_list(config);
        add_ours = std::find(helpers.begin(), helpers.end(), ours) == helpers.end();
      }
    }
  }
  const bool runs_ours = !credential_helper_.empty() && credential_helper_.front() == '/';
  TRY(require_workdir(repo));
  const GitPlace workdir = place_of(repo);
  if (runs_ours) TRY(check_helper_store(credential_helper_));
  if (set_ours) TRY(run_git_in(workdir, {"config", "--local", "credential.helper", ours}));
  if (add_ours) TRY(run_git_in(workdir, {"config", "--local", "--add", "credential.helper", ours}));

  // What the user typed goes to our helper alone: the empty value first empties git's list
  // of helpers, so no program or file that some configuration names receives the password.
  std::string input = "url=" + url + "\nusername=" + username + "\npassword=" + password + "\n\n";
  auto approved = run_git_with_stdin(workdir, only_our_helper(ours, {"credential", "approve"}), input);
  // The text held the password: overwrite it before it is released.
  wipe_text(input);
  TRY(std::move(approved));
  return Unit{};
}

}  // namespace tarnwick::git
