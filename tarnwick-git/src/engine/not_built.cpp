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

}  // namespace tarnwick::git
