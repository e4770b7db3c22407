// Single configuration values, new remotes and remote URLs through libgit2.
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kNotUtf8Value = "configuration value is not valid utf8";

// The repository's configuration: its own file over the user-wide and system-wide ones.
Result<ConfigHandle, GitError> open_config(git_repository* repo) {
  git_config* found = nullptr;
  TRY(check(git_repository_config(&found, repo)));
  return ConfigHandle(found);
}

}  // namespace

// A key set nowhere is a success with no value, distinct from a key set to an empty string.
GitResult<std::optional<std::string>> DefaultGitEngine::config_string(Repository& repo, const std::string& key) {
  // c_str() would end at the first NUL, and a different, shorter key would be looked up.
  if (has_nul(key)) return err(nul_byte_error());
  TRY_ASSIGN(ConfigHandle config, open_config(raw(repo)));
  BufGuard value;
  // The buffer form copies the value out; git_config_get_string refuses a live configuration and
  // wants a snapshot.
  int rc = git_config_get_string_buf(&value.buf, config.get(), key.c_str());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return std::optional<std::string>();
  }
  TRY(check(rc));
  std::string text = value.str();
  if (!is_utf8(text)) return err(GitError::Git{0, std::string(kNotUtf8Value)});
  return std::optional<std::string>(std::move(text));
}

// libgit2 writes to the highest-priority file it has open, normally the repository's own, so the
// user-wide value stays as it is.
GitResult<Unit> DefaultGitEngine::set_config_string(Repository& repo, const std::string& key, const std::string& value) {
  if (has_nul(key) || has_nul(value)) return err(nul_byte_error());
  TRY_ASSIGN(ConfigHandle config, open_config(raw(repo)));
  TRY(check(git_config_set_string(config.get(), key.c_str(), value.c_str())));
  return Unit{};
}

// The URL is checked before the name, so its error is the one reported when both are bad.
GitResult<Unit> DefaultGitEngine::create_remote(Repository& repo, const std::string& name, const std::string& url) {
  TRY(check_remote_url(url));
  TRY(check_remote_name(name));
  git_remote* created = nullptr;
  TRY(check(git_remote_create(&created, raw(repo), name.c_str(), url.c_str())));
  // The handle owns only the in-memory object; the remote itself is already in the configuration.
  RemoteHandle remote(created);
  return Unit{};
}

GitResult<Unit> DefaultGitEngine::set_remote_url(Repository& repo, const std::string& name, const std::string& url) {
  TRY(check_remote_url(url));
  TRY(check_name(name));
  // This changes the configuration only: a git_remote already loaded keeps its old URL.
  TRY(check(git_remote_set_url(raw(repo), name.c_str(), url.c_str())));
  return Unit{};
}

}  // namespace tarnwick::git
