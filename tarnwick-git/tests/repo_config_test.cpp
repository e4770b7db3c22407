// The engine's reading of a repository's configuration for what it does itself through
// libgit2: as git reads it, the working tree's own file (config.worktree, under
// extensions.worktreeConfig) stands above the repository's own, whatever the file includes,
// in a linked worktree too; as libgit2 reads it, that file plays no part.
#include <git2.h>

#include "engine/libgit2.h"
#include "engine/repo_config.h"
#include "helpers.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// Per-worktree configuration on, as git worktree's documentation sets it up.
void per_worktree(TestRepo& r) {
  r.git({"config", "core.repositoryformatversion", "1"});
  r.git({"config", "extensions.worktreeConfig", "true"});
}

// git's own answer for a boolean setting in `folder`: "true", "false" or "" when unset.
std::string git_answer(const fs::path& folder, const std::string& name) {
  return trimmed(testkit::git_run(folder, {"config", "--type=bool", "--get", name}).out);
}

}  // namespace

TEST(RepoConfig, TheWorktreeFileStandsWhereGitReadsIt) {
  ensure_libgit2();
  struct Case {
    const char* name;
    std::function<fs::path(TestRepo&)> setup;  // the folder read
    bool as_git, as_libgit2;
  };
  const Case cases[] = {
      {"over the repository's own file",
       [](TestRepo& r) {
         per_worktree(r);
         r.git({"config", "core.sparseCheckout", "false"});
         r.git({"config", "--worktree", "core.sparseCheckout", "true"});
         return r.path();
       },
       true, false},
      {"unread without the extension",
       [](TestRepo& r) {
         r.git({"config", "core.sparseCheckout", "false"});
         r.write(".git/config.worktree", "[core]\n\tsparseCheckout = true\n");
         return r.path();
       },
       false, false},
      {"with what it includes",
       [](TestRepo& r) {
         per_worktree(r);
         r.write(".git/more.cfg", "[core]\n\tsparseCheckout = true\n");
         r.git({"config", "--worktree", "include.path", "more.cfg"});
         return r.path();
       },
       true, false},
      {"a linked worktree's own",
       [](TestRepo& r) {
         per_worktree(r);
         r.git({"config", "--worktree", "core.sparseCheckout", "false"});
         const fs::path linked = r.path().parent_path() / (r.path().filename().string() + "-linked");
         r.git({"worktree", "add", "-q", "-b", "side", linked.string(), "main"});
         TestRepo(linked).git({"config", "--worktree", "core.sparseCheckout", "true"});
         return linked;
       },
       true, false},
      {"the main worktree beside a linked one",
       [](TestRepo& r) {
         per_worktree(r);
         const fs::path linked = r.path().parent_path() / (r.path().filename().string() + "-linked");
         r.git({"worktree", "add", "-q", "-b", "side", linked.string(), "main"});
         TestRepo(linked).git({"config", "--worktree", "core.sparseCheckout", "true"});
         return r.path();
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = TestRepo::create("repoconfig");
    r.commit("base", {{"a.txt", "a\n"}});
    const fs::path folder = c.setup(r);
    ASSERT_EQ(git_answer(folder, "core.sparseCheckout") == "true", c.as_git);

    git_repository* raw_repo = nullptr;
    ASSERT_EQ(git_repository_open(&raw_repo, folder.c_str()), 0);
    RepositoryHandle repo(raw_repo);
    EXPECT_EQ(RepoConfig::as_git_reads(repo.get()).flag("core.sparseCheckout", false), c.as_git);
    EXPECT_EQ(RepoConfig::as_libgit2_reads(repo.get()).flag("core.sparseCheckout", false), c.as_libgit2);
    // A setting no file holds keeps the fallback either way.
    EXPECT_TRUE(RepoConfig::as_git_reads(repo.get()).flag("core.nothingOfTheSort", true));
  }
}
