// Commits against git rev-parse, the clone and the submodule update.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.h"
#include "tarnwick/base/i18n.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

TEST(Commit, AnswersTheNewHeadAsGitSeesIt) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.write("a.txt", "2\n").add({"a.txt"});
  auto handle = open(repo);
  auto id = engine().commit_staged(handle, "\n  second  \n\nbody\n", false);
  ASSERT_GIT_OK(id);
  EXPECT_EQ(*id, repo.head());
  EXPECT_EQ(id->size(), 40u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // git cleans the message up itself (blank lines and trailing spaces); we pass it unchanged.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "  second\n\nbody\n\n");

  // Nothing staged: git's own refusal comes back as its text.
  auto nothing = engine().commit_staged(handle, "again", false);
  ASSERT_FALSE(nothing.ok());
  EXPECT_NE(failure_text(nothing).find("nothing to commit"), std::string::npos) << failure_text(nothing);
  repo.write("a.txt", "3\n").add({"a.txt"});
  auto empty_message = engine().commit_staged(handle, "", false);
  ASSERT_FALSE(empty_message.ok());
  EXPECT_NE(failure_text(empty_message).find("empty commit message"), std::string::npos);
}

// Another program committing in the same repository at the same time, played by the hooks
// git runs around our commit (the other's commits leave the index alone).
TEST(Commit, AnswersItsOwnCommitWhenAnotherProgramCommitsAtOnce) {
  const std::string other =
      "c=$(git commit-tree -p HEAD -m other 'HEAD^{tree}') && git update-ref -m 'commit: other' HEAD \"$c\"\n";
  const std::string ours_is_head = "git rev-parse HEAD > .git/ours\n";
  struct Case {
    const char* name;
    const char* hook;
    std::string script;  // run by the hook; leaves our commit's id in .git/ours
  } cases[] = {
      {"a commit lands after ours", "post-commit", ours_is_head + other},
      {"two commits land after ours", "post-commit", ours_is_head + other + other},
      {"HEAD goes to another branch", "post-commit", ours_is_head + "git checkout -q -b elsewhere HEAD~1\n" + other},
      {"a hook rewrites our message", "commit-msg", "echo reworded > \"$1\"\n"},
  };
  for (const auto& c : cases) {
    auto repo = TestRepo::create("concurrent");
    repo.commit("base", {{"a.txt", "1\n"}});
    repo.write(std::string(".git/hooks/") + c.hook, "#!/bin/sh\n" + c.script);
    fs::permissions(repo.file(std::string(".git/hooks/") + c.hook), fs::perms::owner_all);
    repo.write("a.txt", "2\n").add({"a.txt"});
    auto handle = open(repo);
    auto id = engine().commit_staged(handle, "ours\n\n", false);
    ASSERT_GIT_OK(id);
    const std::string expected = repo.exists(".git/ours") ? trimmed(repo.read(".git/ours")) : repo.head();
    EXPECT_EQ(*id, expected) << c.name;
    EXPECT_EQ(repo.git({"show", "--name-only", "--format=", *id}), "a.txt\n") << c.name;
  }
}

TEST(Commit, NoVerifySkipsTheHooksAndAmendKeepsOrReplacesTheMessage) {
  auto repo = TestRepo::create();
  repo.commit("base", {{"a.txt", "1\n"}});
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  fs::permissions(repo.file(".git/hooks/pre-commit"), fs::perms::owner_all);
  repo.write("a.txt", "2\n").add({"a.txt"});
  auto handle = open(repo);
  EXPECT_EQ(failure_text(engine().commit_staged(handle, "blocked", false)), "hook says no");
  auto id = engine().commit_staged(handle, "-starts with a dash", true);
  ASSERT_GIT_OK(id);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "-starts with a dash");

  repo.write("b.txt", "b\n").add({"b.txt"});
  ASSERT_GIT_OK(engine().amend_head(handle, " \n ", true));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "-starts with a dash");
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "a.txt\nb.txt\n");
  ASSERT_GIT_OK(engine().amend_head(handle, "reworded", true));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "reworded");
  EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", "HEAD"})), "2");
}

TEST(Clone, ClonesAndOpensTheNewRepository) {
  auto source = TestRepo::create("source");
  source.commit("base", {{"a.txt", "1\n"}});
  auto remote = source.bare_clone();
  auto dest = testkit::IsolatedEnv::get().new_folder("clones") / "my clone";
  GitShim::get().clear();
  const std::string url = "file://" + remote.path().string();
  auto r = engine().clone_into(url, dest.string());
  ASSERT_GIT_OK(r);
  EXPECT_EQ(r->workdir(), fs::canonical(dest).string() + "/");
  EXPECT_EQ(TestRepo(dest).head(), source.head());
  auto calls = GitShim::get().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never",
                                                     "-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=240",
                                                     "clone", "--progress", "--", url, dest.string()}));
}

TEST(Clone, RefusalsAndFailures) {
  GitShim::get().clear();
  auto dest = (testkit::IsolatedEnv::get().new_folder("clones") / "x").string();
  EXPECT_EQ(failure_text(engine().clone_into(" \t", dest)), translate("error.url.empty"));
  EXPECT_EQ(failure_text(engine().clone_into(" -u x", dest)), translate("error.url.dash"));
  EXPECT_EQ(failure_text(engine().clone_into("Ext::sh", dest)), translate("error.url.transport", {{"transport", "ext"}}));
  EXPECT_EQ(failure_text(engine().clone_into("https://h/r\n", dest)), translate("error.url.newline"));
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", std::string("/tmp/\xFF", 6))), "encoding:/tmp/\xEF\xBF\xBD");
  EXPECT_TRUE(GitShim::get().calls().empty());

  // git's standard error when it has one; the URL reaches git as given, spaces included.
  const std::string spaced = " " + (testkit::IsolatedEnv::get().root() / "no-such-repo").string() + " ";
  auto missing = engine().clone_into(spaced, dest);
  ASSERT_FALSE(missing.ok());
  ASSERT_EQ(GitShim::get().calls().size(), 1u);
  EXPECT_EQ(GitShim::get().calls()[0].argv[11], spaced);
  EXPECT_NE(failure_text(missing).find("does not exist"), std::string::npos) << failure_text(missing);
  // A silent failure still says something.
  GitShim::get().fake("echo 'only on stdout'; exit 128");
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", dest)), "only on stdout");
  GitShim::get().fake("exit 7");
  EXPECT_EQ(failure_text(engine().clone_into("/srv/r", dest)), "git clone exited with status 7");
  GitShim::get().unfake();
}

TEST(Submodules, UpdateInitialisesThemRecursively) {
  auto inner = TestRepo::create("inner");
  inner.commit("inner", {{"i.txt", "inner\n"}});
  auto outer = TestRepo::create("outer");
  outer.commit("outer", {{"o.txt", "outer\n"}});
  outer.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
  outer.git({"commit", "-q", "-m", "add sub"});
  auto copy_dir = testkit::IsolatedEnv::get().new_folder("copy") / "outer";
  testkit::git(outer.path(), {"clone", "-q", outer.path().string(), copy_dir.string()});
  TestRepo copy(copy_dir);
  EXPECT_FALSE(copy.exists("sub/i.txt"));
  // The isolated global configuration lets the update clone from a local folder.
  copy.git({"config", "--global", "protocol.file.allow", "always"});
  auto handle = open(copy);
  ASSERT_GIT_OK(engine().update_submodules_recursive(handle));
  EXPECT_EQ(copy.read("sub/i.txt"), "inner\n");
  copy.git({"config", "--global", "--unset", "protocol.file.allow"});
}
