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

// One session is opened before the merge and the same key is used to the end, so the answers can
// follow git only if each read looks at the repository again, not at what was there on opening.
TEST(ConflictCommands, ListAndOperationFollowTheRepository) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("conflictcmd");
  // The fork prepares two kinds of conflict: a.txt gets a different second line on each side, and
  // keep.txt is deleted on side but changed on main.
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
  // With no operation under way the answer is still a string, "conflict", not null, so a caller
  // can't use it alone to tell whether a merge is in progress.
  EXPECT_EQ(idle.json_text, R"("conflict")");

  // A merge started by git after the repository was opened.
  repo.git_run({"merge", "--no-edit", "side"});
  // The merge stops at its conflicts and exits with a non-zero code, so it goes through git_run
  // and its result is not looked at. The listing below is what shows that it stopped.
  auto list = h.dispatch("conflicts_list", args(key));
  ASSERT_TRUE(list.ok) << list.json_text;
  // keep.txt has no incoming version, which gives an empty text together with hasIncoming false;
  // the flag is what tells a deleted file from one that is merely empty. The quotes around side in
  // a.txt check that file contents are escaped in the answer. The whole text is compared, so the
  // order of the fields and of the files counts too.
  EXPECT_EQ(list.json_text,
            R"([{"path":"a.txt","base":"1\n2\n3\n","current":"1\nmain\n3\n","incoming":"1\n\"side\"\n3\n",)"
            R"("hasCurrent":true,"hasIncoming":true,"isBinary":false},)"
            R"({"path":"keep.txt","base":"k\n","current":"changed\n","incoming":"",)"
            R"("hasCurrent":true,"hasIncoming":false,"isBinary":false}])");
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("merge")");

  repo.git({"merge", "--abort"});
  // Aborting the merge takes both answers back to their idle values with the session still open.
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("conflict")");
  EXPECT_EQ(h.dispatch("conflicts_list", args(key)).json_text, "[]");
}

TEST(ConflictCommands, UnknownRepositoryAndBadArguments) {
  tarnwick::set_locale("en");
  Harness h;
  for (const char* name : {"conflicts_list", "conflict_operation", "list_worktrees", "review_profiles"}) {
    // The two failures have different shapes: an unknown key reaches the command and gives an
    // operation error, while a missing argument is rejected with a plain JSON string.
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
  // The branch name contains a slash, so the listing must keep everything after refs/heads/ and
  // not just the last part: "feature/x", not "x".
  repo.git({"worktree", "add", "-q", "-b", "feature/x", linked.string()});
  repo.git({"worktree", "add", "-q", "--detach", detached.string(), "HEAD"});
  // The lock adds a line with its reason to git's porcelain output. The expected entry has no
  // field for it, so the reader must pass over that line without losing the entry.
  repo.git({"worktree", "lock", "--reason", "on a stick", detached.string()});
  const std::string head = trimmed(repo.head());

  // From the main working tree and from a linked one: the same list in git's order (the main
  // one first, then the linked ones as git sorts them).
  for (const fs::path& from : {repo.path(), linked}) {
    const std::string key = open_repo(h, from);
    auto r = h.dispatch("list_worktrees", args(key));
    ASSERT_TRUE(r.ok) << r.json_text;
    // The detached worktree was added second but comes before the feature one, so the order of
    // creation doesn't show. isMain stays with the first entry even when the session was opened
    // from the linked worktree.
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
  // open_repo is evaluated before the dispatch it is an argument of, so calls recorded while
  // opening come first. That is why only the last call is examined below, after checking that
  // there is one.
  ASSERT_TRUE(h.dispatch("list_worktrees", args(open_repo(h, repo))).ok);
  auto calls = GitShim::get().calls();
  ASSERT_FALSE(calls.empty());
  // The full argument list is compared in order: the protocol settings, -C and the read options
  // are options of git itself and have to stand before the subcommand.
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

  // ok decides how text is used: as the JSON expected from a successful call, or as the exact
  // message of an operation error. The rows cover a failure that explains itself on stderr
  // (trimmed, with stdout left out), a silent failure (the exit code is reported), a byte that
  // isn't UTF-8, and success without output, which is an empty list and not an error.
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
    // The session was opened with the real git, so the script stands in only for the listing.
    // unfake comes before the checks because a failed ASSERT leaves the test at once and would
    // leave the fake in place for later tests.
    GitShim::get().fake("#!/bin/bash\n" + std::string(c.script));
    auto r = h.dispatch("list_worktrees", args(key));
    GitShim::get().unfake();
    if (c.ok) {
      ASSERT_TRUE(r.ok) << r.json_text;
      // Both sides are parsed first, so the replacement character matches whether the answer
      // writes it as an escape or as raw UTF-8.
      EXPECT_EQ(Json::parse(r.json_text), Json::parse(c.text)) << c.script;
    } else {
      expect_operation_error(r, c.text);
    }
  }

  // No git on the search path.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  // PATH is put back straight after this call and before the check, since later tests in the
  // process need git again.
  auto no_git = h.dispatch("list_worktrees", args(key));
  ::setenv("PATH", path.c_str(), 1);
  expect_operation_error(no_git, "program not found");

}

TEST(ReviewProfileCommands, ListsTheProfilesOfTheSessionsWorkingTree) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = TestRepo::create("profilecmd");
  repo.commit("base", {{"a.txt", "1\n"}});
  // Windows line ends, a heading and blank lines: the heading becomes the name, and the
  // instructions are the rest with the surrounding blank space removed. basic.md has no heading,
  // so its name is the file's name without the extension and its whole text is the instructions.
  write_file(repo.file(".tarnwick/review-profiles/security.md"), "# Security\r\n\r\nCheck \"input\".\r\n");
  write_file(repo.file(".tarnwick/review-profiles/basic.md"), "plain");
  write_file(repo.file("team/profiles/only.md"), "# Only\n");
  const std::string key = open_repo(h, repo);

  const std::string defaults =
      R"([{"id":"basic","name":"basic","instructions":"plain"},)"
      R"({"id":"security","name":"Security","instructions":"Check \"input\"."}])";
  // A missing dir, a null one and one of only spaces all mean the default folder.
  for (const char* dir : {"", R"(,"dir":null)", R"(,"dir":"  ")"}) {
    auto r = h.dispatch("review_profiles", args(key, dir));
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json_text, defaults) << dir;
  }
  // The JSON holds one escaped backslash, so the command receives " team\profiles " and must trim
  // it and take the backslash as a separator to reach team/profiles. A file with only a heading
  // gives empty instructions.
  auto other = h.dispatch("review_profiles", args(key, R"(,"dir":" team\\profiles ")"));
  ASSERT_TRUE(other.ok) << other.json_text;
  EXPECT_EQ(other.json_text, R"([{"id":"only","name":"Only","instructions":""}])");
  // A folder that doesn't exist is an empty list, not an error.
  EXPECT_EQ(h.dispatch("review_profiles", args(key, R"(,"dir":"missing")")).json_text, "[]");

  // The message quotes the folder after trimming, without the spaces that were sent.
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
  // The profiles in the main working tree were never committed, so the linked checkout has no copy
  // of them; finding only linked.md shows that the two folders aren't mixed.
  auto from_linked = h.dispatch("review_profiles", args(open_repo(h, linked)));
  ASSERT_TRUE(from_linked.ok) << from_linked.json_text;
  EXPECT_EQ(from_linked.json_text, R"([{"id":"linked","name":"Linked","instructions":""}])");

  auto bare = TestRepo::create("profilebare", true);
  const std::string bare_key = open_repo(h, bare);
  // Opening a bare repository gives a key, yet this read answers as if it weren't open, because
  // there is no working tree to hold a profiles folder.
  expect_operation_error(h.dispatch("review_profiles", args(bare_key)), "Repository not open: " + bare_key);
}

namespace {

// A repository fresh from `git init` with git's default branch set to `branch` and a file in
// it, no commit yet.
TestRepo fresh_from_init(const std::string& branch) {
  const fs::path dir = tarnwick::git::testkit::IsolatedEnv::get().new_folder("fresh");
  // The branch name is passed with -c, so it holds for this one command and leaves the
  // configuration alone.
  tarnwick::git::testkit::git(dir, {"-c", "init.defaultBranch=" + branch, "init", "-q"});
  TestRepo repo(fs::canonical(dir));
  repo.write("a.txt", "first\n");
  return repo;
}

}  // namespace

// A branch with no commit yet, fresh from git init or an orphan beside a history: every read
// the page makes on opening answers as for a branch that has no commit (the branch named and
// current, the log empty, nothing ahead, every commit of another branch behind), and the
// first commit lands on it.
TEST(UnbornBranch, EveryReadOfARefreshAnswersAndTheFirstCommitLandsOnIt) {
  tarnwick::set_locale("en");
  Harness h;
  auto fresh = fresh_from_init("trunk");
  auto orphan = TestRepo::create("orphan");
  orphan.commit("base", {{"a.txt", "1\n"}}).commit("second", {{"b.txt", "2\n"}});
  // An orphan switch takes the tracked files out of the working tree, so a.txt and b.txt are gone
  // and c.txt is the only file the status has to report.
  orphan.git({"switch", "-q", "--orphan", "fresh"});
  orphan.write("c.txt", "3\n");
  // The rows hold references, so both repositories must outlive the table. A row that leaves out
  // behind gets an empty list, which skips the comparison with main.
  struct Case {
    const char* name;
    const TestRepo& repo;
    std::string branch, file, default_branch, branches;
    std::vector<std::string> behind;  // the commits of main, newest first
  } cases[] = {
      {"fresh from git init on trunk", fresh, "trunk", "a.txt", "null",
       R"([{"name":"trunk","isCurrent":true,"hasRemote":false}])"},
      {"an orphan branch beside main", orphan, "fresh", "c.txt", R"("main")",
       R"([{"name":"fresh","isCurrent":true,"hasRemote":false},{"name":"main","isCurrent":false,"hasRemote":false}])",
       {orphan.rev("main"), orphan.rev("main~1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = open_repo(h, c.repo);
    auto answer = [&](const std::string& name, const std::string& more = "") {
      auto r = h.dispatch(name, args(key, more));
      // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns
      // a value.
      EXPECT_TRUE(r.ok) << name << ": " << r.json_text;
      return r.json_text;
    };
    EXPECT_EQ(answer("get_status"),
              R"([{"path":")" + c.file + R"(","status":"added","isStaged":false}])");
    EXPECT_EQ(answer("conflicts_list"), "[]");
    EXPECT_EQ(answer("conflict_operation"), R"("conflict")");
    EXPECT_EQ(answer("get_branches"), c.branches);
    EXPECT_EQ(answer("default_branch"), c.default_branch);
    EXPECT_EQ(answer("current_branch"), q(c.branch));
    EXPECT_EQ(answer("sync_status"), R"({"ahead":0,"behind":0,"hasUpstream":false})");
    EXPECT_EQ(answer("unpushed_oids"), "[]");
    EXPECT_EQ(answer("remotes"), "[]");
    EXPECT_EQ(answer("stash_list"), "[]");
    EXPECT_EQ(answer("tags_list"), "[]");
    EXPECT_EQ(answer("head_oid"), "null");
    EXPECT_EQ(answer("get_log", R"(,"skip":0,"limit":100)"), "[]");
    const Json worktrees = Json::parse(answer("list_worktrees"));
    ASSERT_EQ(worktrees.size(), 1u);
    EXPECT_EQ(worktrees[0]["branch"], c.branch);
    if (!c.behind.empty()) {
      const Json compared = Json::parse(answer("branch_comparison", R"(,"branch":"main")"));
      // The unborn branch has no commits to be ahead with, so both commits of main count as
      // behind, main first and then main~1.
      EXPECT_EQ(compared["ahead"], Json::array());
      ASSERT_EQ(compared["behind"].size(), c.behind.size());
      for (std::size_t i = 0; i < c.behind.size(); ++i) EXPECT_EQ(compared["behind"][i]["oid"], c.behind[i]);
    }

    // The first commit, on that branch; then its history.
    ASSERT_TRUE(h.dispatch("stage", args(key, R"(,"paths":[)" + q(c.file) + "]")).ok);
    auto made = h.dispatch("commit", args(key, R"(,"message":"First","noVerify":false)"));
    ASSERT_TRUE(made.ok) << made.json_text;
    EXPECT_EQ(made.json().get<std::string>(), c.repo.rev("refs/heads/" + c.branch));
    const Json log = Json::parse(answer("get_log", R"(,"skip":0,"limit":100)"));
    // One entry in the orphan case as well: the new commit has no parent, so main's two commits
    // don't appear in its log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["oid"], made.json());
    EXPECT_EQ(log[0]["message"], "First");
    EXPECT_EQ(answer("current_branch"), q(c.branch));
    EXPECT_EQ(answer("head_oid"), made.json_text);
    // Only the first entry is compared, as the orphan's list also holds main; the current branch
    // is expected at the front.
    EXPECT_EQ(Json::parse(answer("get_branches"))[0], Json::parse(R"({"name":")" + c.branch + R"(","isCurrent":true,"hasRemote":false})"));
  }
}
