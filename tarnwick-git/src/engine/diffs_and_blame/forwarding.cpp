// The three operations that only forward to their variant with a context.
#include "tarnwick/git/engine.h"

namespace tarnwick::git {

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
