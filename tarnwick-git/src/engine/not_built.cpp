// Operations whose commands are not part of the program yet, and the three that only
// forward to their variant with a context.
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {
GitError not_built(const char* operation) {
  return GitError::Message{std::string("operation not available yet: ") + operation};
}
}  // namespace

GitResult<std::vector<FileDiff>> DefaultGitEngine::working_diffs(Repository& repo, bool staged) {
  return working_diffs_with_context(repo, staged, std::nullopt);
}

GitResult<std::vector<FileDiff>> DefaultGitEngine::commit_diffs(Repository& repo, const std::string& oid) {
  return commit_diffs_with_context(repo, oid, std::nullopt);
}

GitResult<std::optional<FileDiff>> DefaultGitEngine::commit_file_diff(Repository& repo, const std::string& oid, const std::string& path) {
  return commit_file_diff_with_context(repo, oid, path, std::nullopt);
}

GitResult<Unit> DefaultGitEngine::push_tag_to_remote(Repository& repo, const std::string& remote, const std::string& name) {
  return err(not_built("push_tag_to_remote"));
}

GitResult<Unit> DefaultGitEngine::delete_remote_tag_ref(Repository& repo, const std::string& remote, const std::string& name) {
  return err(not_built("delete_remote_tag_ref"));
}

GitResult<std::vector<std::string>> DefaultGitEngine::list_remote_tags(Repository& repo, const std::string& remote) {
  return err(not_built("list_remote_tags"));
}

GitResult<Unit> DefaultGitEngine::save_credentials(Repository& repo, const std::string& remote, const std::string& username, const std::string& password) {
  return err(not_built("save_credentials"));
}

GitResult<Unit> DefaultGitEngine::fetch_prune(Repository& repo, const std::string& remote) {
  return err(not_built("fetch_prune"));
}

GitResult<Unit> DefaultGitEngine::fetch_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) {
  return err(not_built("fetch_branch_ref"));
}

GitResult<Unit> DefaultGitEngine::push_branch(Repository& repo, const std::string& remote, const std::string& branch, bool force) {
  return err(not_built("push_branch"));
}

GitResult<Unit> DefaultGitEngine::delete_remote_branch_ref(Repository& repo, const std::string& remote, const std::string& branch) {
  return err(not_built("delete_remote_branch_ref"));
}

GitResult<Unit> DefaultGitEngine::pull_fast_forward(Repository& repo, const std::string& remote, const std::string& branch) {
  return err(not_built("pull_fast_forward"));
}

GitResult<Unit> DefaultGitEngine::pull_with_merge(Repository& repo, const std::string& remote, const std::string& branch) {
  return err(not_built("pull_with_merge"));
}

}  // namespace tarnwick::git
