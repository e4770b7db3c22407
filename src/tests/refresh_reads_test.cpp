// The reads of a repository refresh through the real dispatcher: the conflicts and the
// operation that left them, the worktree listing beside git's own, and the review profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;
namespace fs = std::filesystem;

TEST(ConflictCommands, ListAndOperationFollowTheRepository) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("conflictcmd");
  repo.fork({.base = {{"a.txt", "1\n2\n3\n"}, {"keep.txt", "k\n"}},
             .removed = {"keep.txt"},
             .side = {{"a.txt", "1\n\"side\"\n3\n"}},
             .main = {{"a.txt", "1\nmain\n3\n"}, {"keep.txt", "changed\n"}}});
  const std::string key = open_repo(h, repo);

  auto none = h.dispatch("conflicts_list", args(key));
  ASSERT_TRUE(none.ok) << none.json_text;
  EXPECT_EQ(none.json_text, "[]");
  auto idle = h.dispatch("conflict_operation", args(key));
  ASSERT_TRUE(idle.ok) << idle.json_text;
  EXPECT_EQ(idle.json_text, R"("conflict")");

  // A merge started by git after the repository was opened.
  repo.git_run({"merge", "--no-edit", "side"});
  auto list = h.dispatch("conflicts_list", args(key));
  ASSERT_TRUE(list.ok) << list.json_text;
  EXPECT_EQ(list.json_text,
            R"([{"path":"a.txt","base":"1\n2\n3\n","current":"1\nmain\n3\n","incoming":"1\n\"side\"\n3\n",)"
            R"("hasCurrent":true,"hasIncoming":true,"isBinary":false},)"
            R"({"path":"keep.txt","base":"k\n","current":"changed\n","incoming":"",)"
            R"("hasCurrent":true,"hasIncoming":false,"isBinary":false}])");
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("merge")");

  repo.git({"merge", "--abort"});
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("conflict")");
  EXPECT_EQ(h.dispatch("conflicts_list", args(key)).json_text, "[]");
}

TEST(ConflictCommands, UnknownRepositoryAndBadArguments) {
  tarnwick::set_locale("en");
  Harness h;
  for (const char* name : {"conflicts_list", "conflict_operation", "list_worktrees", "review_profiles"}) {
    expect_operation_error(h.dispatch(name, args("/nowhere/")), "Repository not open: /nowhere/");
    auto missing = h.dispatch(name, "{}");
    EXPECT_FALSE(missing.ok) << name;
    EXPECT_TRUE(missing.json().is_string()) << name << " " << missing.json_text;  // the framework's plain text
    EXPECT_NE(missing.json_text.find("repo"), std::string::npos) << missing.json_text;
  }
}

TEST(WorktreeCommands, ListingMatchesGitsWorktrees) {
  Harness h;
  auto repo = TestRepo::create("wtlist");
  repo.commit("base", {{"a.txt", "1\n"}});
  const fs::path linked = repo.path().string() + "-feature";
  const fs::path detached = repo.path().string() + "-detached";
  repo.git({"worktree", "add", "-q", "-b", "feature/x", linked.string()});
  repo.git({"worktree", "add", "-q", "--detach", detached.string(), "HEAD"});
  repo.git({"worktree", "lock", "--reason", "on a stick", detached.string()});
  const std::string head = trimmed(repo.head());

  // From the main working tree and from a linked one: the same list in git's order (the main
  // one first, then the linked ones as git sorts them).
  for (const fs::path& from : {repo.path(), linked}) {
    const std::string key = open_repo(h, from);
    auto r = h.dispatch("list_worktrees", args(key));
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json_text,
              R"([{"path":)" + q(repo.path().string()) + R"(,"branch":"main","head":")" + head +
                  R"(","isDetached":false,"isBare":false,"isMain":true},)"
                  R"({"path":)" + q(detached.string()) + R"(,"branch":null,"head":")" + head +
                  R"(","isDetached":true,"isBare":false,"isMain":false},)"
                  R"({"path":)" + q(linked.string()) + R"(,"branch":"feature/x","head":")" + head +
                  R"(","isDetached":false,"isBare":false,"isMain":false}])");
  }

  // git runs in the working tree with the hardened prefix, as a read.
  GitShim::get().clear();
  ASSERT_TRUE(h.dispatch("list_worktrees", args(open_repo(h, repo))).ok);
  auto calls = GitShim::get().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv,
            concat(concat({"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", "-C", repo.root()},
                          tarnwick::git::testkit::read_options()),
                   {"worktree", "list", "--porcelain"}));
}

TEST(WorktreeCommands, GitFailuresAndBareRepositories) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("wtfail");
  repo.commit("base", {{"a.txt", "1\n"}});
  const std::string key = open_repo(h, repo);

  struct Case {
    const char* script;
    bool ok;
    const char* text;  // the answer, or the rejection's message
  } cases[] = {
      {"echo some output; printf '  fatal: not a worktree  \\n' >&2; exit 128\n", false,
       "Git could not complete “git worktree”:\nfatal: not a worktree"},
      {"exit 1\n", false, "Git could not complete “git worktree”: it ended with code 1 without saying why"},
      {"printf 'worktree /x\\nHEAD \\377\\n'\n", true,
       R"([{"path":"/x","branch":null,"head":"\ufffd","isDetached":false,"isBare":false,"isMain":true}])"},
      {"exit 0\n", true, "[]"},
  };
  for (const auto& c : cases) {
    GitShim::get().fake("#!/bin/bash\n" + std::string(c.script));
    auto r = h.dispatch("list_worktrees", args(key));
    GitShim::get().unfake();
    if (c.ok) {
      ASSERT_TRUE(r.ok) << r.json_text;
      EXPECT_EQ(Json::parse(r.json_text), Json::parse(c.text)) << c.script;
    } else {
      expect_operation_error(r, c.text);
    }
  }

  // No git on the search path.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  auto no_git = h.dispatch("list_worktrees", args(key));
  ::setenv("PATH", path.c_str(), 1);
  expect_operation_error(no_git, "program not found");

}

TEST(ReviewProfileCommands, ListsTheProfilesOfTheSessionsWorkingTree) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("profilecmd");
  repo.commit("base", {{"a.txt", "1\n"}});
  write_file(repo.file(".tarnwick/review-profiles/security.md"), "# Security\r\n\r\nCheck \"input\".\r\n");
  write_file(repo.file(".tarnwick/review-profiles/basic.md"), "plain");
  write_file(repo.file("team/profiles/only.md"), "# Only\n");
  const std::string key = open_repo(h, repo);

  const std::string defaults =
      R"([{"id":"basic","name":"basic","instructions":"plain"},)"
      R"({"id":"security","name":"Security","instructions":"Check \"input\"."}])";
  for (const char* dir : {"", R"(,"dir":null)", R"(,"dir":"  ")"}) {
    auto r = h.dispatch("review_profiles", args(key, dir));
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json_text, defaults) << dir;
  }
  auto other = h.dispatch("review_profiles", args(key, R"(,"dir":" team\\profiles ")"));
  ASSERT_TRUE(other.ok) << other.json_text;
  EXPECT_EQ(other.json_text, R"([{"id":"only","name":"Only","instructions":""}])");
  EXPECT_EQ(h.dispatch("review_profiles", args(key, R"(,"dir":"missing")")).json_text, "[]");

  expect_operation_error(h.dispatch("review_profiles", args(key, R"(,"dir":" ../elsewhere ")")),
                         "Invalid profiles folder: ../elsewhere (it must be relative to the repository root, "
                         "without '..')");
  auto ill_typed = h.dispatch("review_profiles", args(key, R"(,"dir":5)"));
  EXPECT_FALSE(ill_typed.ok);
  EXPECT_TRUE(ill_typed.json().is_string()) << ill_typed.json_text;

  // A linked worktree reads its own working tree's folder.
  const fs::path linked = repo.path().string() + "-linked";
  repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  write_file(linked / ".tarnwick/review-profiles/linked.md", "# Linked\n");
  auto from_linked = h.dispatch("review_profiles", args(open_repo(h, linked)));
  ASSERT_TRUE(from_linked.ok) << from_linked.json_text;
  EXPECT_EQ(from_linked.json_text, R"([{"id":"linked","name":"Linked","instructions":""}])");

  auto bare = TestRepo::create("profilebare", true);
  const std::string bare_key = open_repo(h, bare);
  expect_operation_error(h.dispatch("review_profiles", args(bare_key)), "Repository not open: " + bare_key);
}
