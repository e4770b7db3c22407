// Cloning a repository through the git program, and keeping a password given in its URL
// in the Secret Service for the new repository's remote.
#include "engine/foundation/libgit2.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

GitResult<Repository> DefaultGitEngine::clone_into(const std::string& url, const std::string& destination) {
  TRY(check_remote_url(url));
  if (!is_utf8(destination)) return err(GitError::PathEncoding{lossy_utf8(destination)});
  // A relative destination would be resolved from this program's own working folder, which
  // the user never chose (and "file:", "ssh:/-oProxyCommand=..." or "c:x" read as one).
  if (destination.empty() || destination.front() != '/')
    return err(GitError::Message{translate("error.clone.relativeDestination", {{"path", destination}})});
  // A password in the URL is kept in the Secret Service, never in the new repository's
  // configuration; git itself hands it to no helper (we store it once the clone stands).
  auto secret = split_url_password(url);
  if (secret) TRY(check_credentials_to_keep(secret->username, secret->password));
  GitCommand command = GitCommand::without_folder();
  command.network();
  if (secret) command.arg("-c").arg("credential.helper=");
  command.arg("clone").arg("--progress").arg("--").arg(url).arg(destination);
  TRY_ASSIGN(auto out, run_git_command(command));
  // git's own text says why; when it is silent, the way it ended does, so a failure never
  // reads as an empty message.
  if (!out.success()) return err(GitError::Message{failed_run_text(command, out)});
  TRY_ASSIGN(auto repo, open_at(destination));
  if (secret) {
    auto kept = keep_clone_password(repo, url, *secret);
    wipe_text(secret->password);
    TRY(std::move(kept));
  }
  return repo;
}

GitResult<Unit> DefaultGitEngine::keep_clone_password(Repository& repo, const std::string& url, const UrlPassword& secret) {
  TRY_ASSIGN(auto remotes, list_remotes(repo));
  for (const auto& [name, remote_url] : remotes) {
    if (remote_url != url) continue;
    TRY(check(git_remote_set_url(raw(repo), name.c_str(), secret.url.c_str())));
    TRY(save_credentials(repo, name, secret.username, secret.password));
  }
  return Unit{};
}

}  // namespace tarnwick::git
