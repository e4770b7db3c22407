// The engine's reading of a repository's configuration for what it does itself through
// libgit2: as git reads it, the working tree's own file (config.worktree, under
// extensions.worktreeConfig) stands above the repository's own, whatever the file includes,
// in a linked worktree too; as libgit2 reads it, that file plays no part.
#include <git2.h>

#include "engine/foundation/libgit2.h"
#include "engine/setup.h"
#include "engine/foundation/repo_config.h"
#include "helpers.h"
#include "tarnwick/git/parse.h"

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

// The environment's entries (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>) as
// git reads them: the same entries in the same order, with git's spelling of a matched
// name, and none where git reads none or refuses the count.
TEST(RepoConfig, TheEnvironmentsEntriesAreGitsOwn) {
  const fs::path folder = testkit::IsolatedEnv::get().new_folder("envconfig");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t count;
    std::vector<std::pair<std::string, std::string>> entries, matched;  // matched: t.*.two
  } cases[] = {
      {{}, 0, {}, {}},
      {{{"GIT_CONFIG_COUNT", ""}}, 0, {}, {}},
      {{{"GIT_CONFIG_COUNT", "3"},
        {"GIT_CONFIG_KEY_0", "T.Two"}, {"GIT_CONFIG_VALUE_0", "a"},
        {"GIT_CONFIG_KEY_1", "t.Sub.Section.TWO"}, {"GIT_CONFIG_VALUE_1", ""},
        {"GIT_CONFIG_KEY_2", "u.two"}, {"GIT_CONFIG_VALUE_2", "c"}},
       3,
       {{"T.Two", "a"}, {"t.Sub.Section.TWO", ""}, {"u.two", "c"}},
       {{"t.two", "a"}, {"t.Sub.Section.two", ""}}},
      // git refuses the whole run: ours are numbered after the count all the same.
      {{{"GIT_CONFIG_COUNT", "2"}, {"GIT_CONFIG_KEY_0", "t.two"}, {"GIT_CONFIG_VALUE_0", "a"},
        {"GIT_CONFIG_KEY_1", "t.two"}},
       2, {{"t.two", "a"}}, {{"t.two", "a"}}},
      {{{"GIT_CONFIG_COUNT", "-1"}}, 0, {}, {}},
      {{{"GIT_CONFIG_COUNT", "1x"}, {"GIT_CONFIG_KEY_0", "t.two"}, {"GIT_CONFIG_VALUE_0", "a"}}, 0, {}, {}},
      {{{"GIT_CONFIG_COUNT", "99999999999999999999"}}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    const EnvironmentConfig ours = environment_config();
    const auto matched = environment_entries("t", "two");
    const testkit::GitRun git = testkit::git_run(folder, {"config", "--null", "--get-regexp", "^t\\..*two$"});
    for (const auto& [name, value] : c.env) ::unsetenv(name.c_str());
    EXPECT_EQ(ours.count, c.count) << shown;
    EXPECT_EQ(ours.entries, c.entries) << shown;
    EXPECT_EQ(matched, c.matched) << shown;
    // git's own list where it reads the entries (exit 1: none matched); a refusal otherwise.
    std::vector<std::pair<std::string, std::string>> gits;
    for (const ConfigEntry& e : parse_config_entries(git.out, false)) gits.emplace_back(e.key, e.value.value_or(""));
    if (git.code == 0 || git.code == 1)
      EXPECT_EQ(gits, matched) << shown;
    else
      EXPECT_TRUE(ours.count == 0 || ours.entries.size() < ours.count) << shown << git.err;
  }
}

// Values, entries and the repository's own file, each read as git reads them: git's own
// answers on the same repository, where a user's file, the repository's own file and the
// working tree's file all set entries.
TEST(RepoConfig, ValuesAndEntriesAreGitsOwn) {
  ensure_libgit2();
  const UserConfig user;
  user.set("remote.u.promisor", "true");
  user.set("extensions.partialClone", "u");
  auto r = TestRepo::create("repoconfig-values");
  r.commit("base", {{"a.txt", "a\n"}});
  // In format 0, where libgit2 opens a repository whatever extensions it names and git still
  // honours worktreeConfig and partialClone.
  r.git({"config", "extensions.worktreeConfig", "true"});
  r.git({"config", "remote.a.promisor", "true"});
  r.git({"config", "remote.b.promisor", "false"});
  r.git({"config", "core.logAllRefUpdates", "true"});
  r.git({"config", "--worktree", "remote.b.promisor", "true"});
  r.git({"config", "--worktree", "core.logAllRefUpdates", "always"});
  r.git({"config", "--worktree", "extensions.partialClone", "w"});
  r.write(".git/config", r.read(".git/config") + "[bare]\n\tkey\n");

  git_repository* raw_repo = nullptr;
  ASSERT_EQ(git_repository_open(&raw_repo, r.path().c_str()), 0);
  RepositoryHandle repo(raw_repo);
  const RepoConfig as_git = RepoConfig::as_git_reads(repo.get());
  const RepoConfig as_libgit2 = RepoConfig::as_libgit2_reads(repo.get());
  ASSERT_TRUE(as_git.read());

  // The highest level's value, the working tree's file above the repository's own.
  EXPECT_EQ(as_git.text("core.logallrefupdates"), trimmed(r.git({"config", "--get", "core.logAllRefUpdates"})));
  EXPECT_EQ(as_libgit2.text("core.logallrefupdates"), "true");
  EXPECT_EQ(as_git.text("core.nothingOfTheSort"), std::nullopt);
  // A bare name is set, with no value.
  EXPECT_TRUE(as_git.is_set("bare.key"));
  EXPECT_EQ(as_git.text("bare.key"), std::nullopt);
  EXPECT_FALSE(as_git.is_set("bare.other"));

  // Every entry in git's order: the user's file, the repository's own, the working tree's.
  auto entries = [](const RepoConfig& config) {
    std::string out;
    config.each("^remote\\..*\\.promisor$",
                [&](std::string_view name, const char* value) { out += std::string(name) + " " + value + "\n"; });
    return out;
  };
  EXPECT_EQ(entries(as_git), r.git({"config", "--get-regexp", "^remote\\..*\\.promisor$"}));
  EXPECT_EQ(entries(as_libgit2), "remote.u.promisor true\nremote.a.promisor true\nremote.b.promisor false\n");

  // The repository's own file alone: neither the user's nor the working tree's.
  EXPECT_EQ(as_git.own_file_text("remote.b.promisor"), "false");
  EXPECT_EQ(as_git.own_file_text("extensions.partialclone"), std::nullopt);
  r.git({"config", "extensions.partialClone", "a"});
  EXPECT_EQ(RepoConfig::as_git_reads(repo.get()).own_file_text("extensions.partialclone"),
            trimmed(r.git({"config", "--file", ".git/config", "--get", "extensions.partialClone"})));
}
