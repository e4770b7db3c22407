#include "engine/setup.h"

#include <git2.h>

#include <iterator>
#include <mutex>

#include "engine/filters/filter_drivers.h"
#include "engine/filters/working_tree_encoding.h"

namespace tarnwick::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Extensions git writes that libgit2 can open a repository with: worktreeConfig only
    // makes git read "config.worktree" too, which the engine reads where it matters (the
    // settings only git or the engine acts on, through RepoConfig::as_git_reads). Added to
    // libgit2's own list, which stays as it is.
    const char* extra[] = {"worktreeconfig"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extra, std::size(extra));
    // Who owns a repository is judged as git judges it (working_tree/ownership.h), by git's
    // own reading of safe.directory, which libgit2's check does not follow.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
    register_filter_drivers();
    register_working_tree_encoding();
  });
}

}  // namespace tarnwick::git
