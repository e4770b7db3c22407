// A git that a layer above the engine runs to write a repository, with the engine's record
// of the run (git_run_record.h).
#include "tarnwick/git/recorded_run.h"

#include <git2.h>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/git_run_record.h"

namespace tarnwick::git {
namespace {

// The repository git finds at `place`: its named git folder (with the folder as its working
// tree), or the repository the folder is in, as git looks for it.
Result<RepositoryHandle, GitError> open_place(const GitPlace& place) {
  git_repository* raw_repo = nullptr;
  const bool named = !place.git_dir.empty();
  const std::string& at = named ? place.git_dir : place.folder;
  if (git_repository_open_ext(&raw_repo, at.c_str(), named ? GIT_REPOSITORY_OPEN_NO_SEARCH : 0, nullptr) < 0)
    return err(last_git_error());
  RepositoryHandle repo(raw_repo);
  if (named && git_repository_set_workdir(repo.get(), place.folder.c_str(), 0) < 0) return err(last_git_error());
  return repo;
}

}  // namespace

Result<ProcessOutput, GitError> run_recorded_git(const GitPlace& place, const GitCommand& command, GitReach reach) {
  TRY_ASSIGN(RepositoryHandle repo, open_place(place));
  // What a dead run left in the way (its locks above all) is cleared first, as at an open.
  recover_git_runs(repo.get());
  return run_git_write(repo.get(), command, GitWrite::kPlain, std::nullopt, reach);
}

}  // namespace tarnwick::git
