// The branch, remote, synchronisation, tag and stash reads of a repository refresh, through
// the real dispatcher as the page calls them, beside what git says of the same repository.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;

namespace {

// The reads that the error test below calls with an unknown key, without a key and with a null
// one. A read added here must give the same errors in all three cases.
const char* kReads[] = {"get_branches", "current_branch", "default_branch", "remotes",
                        "sync_status",  "unpushed_oids",  "tags_list",      "stash_list"};

std::string ok_text(const CallResult& r) {
  // A failed call is recorded but doesn't stop the test; the error text is returned, so the
  // caller's comparison then fails and shows it as well.
  EXPECT_TRUE(r.ok) << r.json_text;
  return r.json_text;
}

}  // namespace

TEST(RefsCommands, ARefreshReadsWhatGitSees) {
  Harness h;
  // main tracks origin/main, two commits ahead of it and one behind; origin's default
  // branch is topic; two tags and two stashes.
  auto source = TestRepo::create("refs-src");
  source.commit("root", {{"a.txt", "a\n"}});
  source.branch("topic");
  auto remote = source.bare_clone("refs-remote");
  source.git({"push", "-q", remote.path().string(), "main"});
  auto repo = TestRepo::create("refs");
  repo.git({"remote", "add", "origin", remote.path().string()});
  repo.git({"fetch", "-q", "origin"});
  // -B puts the still unborn main on the fetched commit and sets its upstream, so both sides start
  // level. The later push and the two local commits are what make them diverge.
  repo.git({"checkout", "-q", "-B", "main", "--track", "origin/main"});
  // The remote's default is made topic while the current branch is main, so an answer that just
  // took the current branch, or the name main, would fail.
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/topic"});
  source.commit("theirs", {{"t.txt", "t\n"}});
  source.git({"push", "-q", remote.path().string(), "main"});
  repo.git({"fetch", "-q", "origin"});
  repo.commit("mine one", {{"m.txt", "1\n"}}).commit("mine two", {{"m.txt", "2\n"}});
  // The annotated tag sits one commit back and its message ends in a newline, so the tests below
  // can see that the target is the commit, not the tag object, and that the message is trimmed.
  repo.git({"tag", "-a", "-m", "First release\n", "v1.0", "HEAD~1"});
  repo.git({"tag", "v1.1"});
  repo.write("m.txt", "stash one\n");
  repo.git({"stash", "push", "-q"});
  repo.write("new.txt", "untracked\n").write("m.txt", "stash two\n");
  repo.git({"stash", "push", "-q", "--include-untracked", "-m", "fix: login"});
  const std::string key = open_repo(h, repo);
  // The local args hides the helper function of the same name, which therefore has to be called by
  // its qualified name.
  const std::string args = tarnwick::testing::args(key);

  // origin/main gets no entry of its own, since the local main stands for it with hasRemote true;
  // topic has no local branch, so it is listed under its remote name.
  EXPECT_EQ(ok_text(h.dispatch("get_branches", args)),
            R"([{"name":"main","isCurrent":true,"hasRemote":true},)"
            R"({"name":"origin/topic","isCurrent":false,"hasRemote":true}])");
  EXPECT_EQ(ok_text(h.dispatch("current_branch", args)), q(trimmed(repo.git({"branch", "--show-current"}))));
  EXPECT_EQ(ok_text(h.dispatch("default_branch", args)), R"("topic")");
  EXPECT_EQ(ok_text(h.dispatch("remotes", args)),
            R"([{"name":"origin","url":)" + q(trimmed(repo.git({"remote", "get-url", "origin"}))) + "}]");

  auto counts = lines(repo.git({"rev-list", "--left-right", "--count", "main...origin/main"}));
  ASSERT_EQ(counts.size(), 1u);
  // git prints the two counts with a tab between them: "2\t1" is split into ahead "2" and behind
  // "1".
  const std::string ahead = counts[0].substr(0, counts[0].find('\t')), behind = counts[0].substr(counts[0].find('\t') + 1);
  EXPECT_EQ(ok_text(h.dispatch("sync_status", args)),
            R"({"ahead":)" + ahead + R"(,"behind":)" + behind + R"(,"hasUpstream":true})");
  // Fixes the actual numbers, so that the comparison above can't pass on a set-up that failed to
  // diverge.
  EXPECT_EQ(ahead + "/" + behind, "2/1");

  auto unpushed = h.dispatch("unpushed_oids", args);
  ASSERT_TRUE(unpushed.ok) << unpushed.json_text;
  std::set<std::string> got;
  for (const auto& id : unpushed.json()) got.insert(id.get<std::string>());
  const auto want = lines(repo.git({"rev-list", "origin/main..main"}));
  EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));
  // The sets ignore order but would also hide an id given twice; the count of the raw answer rules
  // that out.
  EXPECT_EQ(unpushed.json().size(), 2u);

  const std::string tagged = trimmed(repo.git({"rev-parse", "HEAD~1"})), head = repo.head();
  EXPECT_EQ(ok_text(h.dispatch("tags_list", args)),
            R"([{"name":"v1.1","targetOid":")" + head + R"(","shortOid":")" + head.substr(0, 7) +
                R"(","message":"","isAnnotated":false},)"
                R"({"name":"v1.0","targetOid":")" + tagged + R"(","shortOid":")" + tagged.substr(0, 7) +
                R"(","message":"First release","isAnnotated":true}])");

  // git's own account of its stashes: the selector's number and the description.
  Json stashes = Json::array();
  // The two fields are separated by the byte 1, because a description may itself contain spaces
  // and colons, as "On main: fix: login" does.
  for (const auto& line : lines(repo.git({"stash", "list", "--format=%gd%x01%gs"}))) {
    const std::string selector = line.substr(0, line.find('\x01'));
    Json o = Json::object();
    // "stash@{" takes seven characters and "}" one: for "stash@{0}", nine long, substr(7, 1) gives
    // "0".
    o["index"] = std::stoul(selector.substr(7, selector.size() - 8));  // stash@{N}
    o["message"] = line.substr(line.find('\x01') + 1);
    stashes.push_back(o);
  }
  EXPECT_EQ(ok_text(h.dispatch("stash_list", args)), tarnwick::to_json_text(stashes));
  // Without this count, two empty lists would pass as equal.
  EXPECT_EQ(stashes.size(), 2u);
  EXPECT_EQ(stashes[0]["message"], "On main: fix: login");

  // A detached HEAD: no current branch, nothing to compare with an upstream.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(ok_text(h.dispatch("get_branches", args)),
            R"([{"name":"main","isCurrent":false,"hasRemote":true},)"
            R"({"name":"origin/topic","isCurrent":false,"hasRemote":true}])");
  EXPECT_EQ(ok_text(h.dispatch("current_branch", args)), "null");
  EXPECT_EQ(ok_text(h.dispatch("sync_status", args)), R"({"ahead":0,"behind":0,"hasUpstream":false})");
  // HEAD still holds the two commits that origin/main lacks, but without a current branch there is
  // no upstream to measure against, so none is reported.
  EXPECT_EQ(ok_text(h.dispatch("unpushed_oids", args)), "[]");
}

// HEAD names a branch without a commit: it is the current branch, the only one listed.
TEST(RefsCommands, NewRepositoryAnswersEmptyReadsAndItsBranch) {
  Harness h;
  auto repo = TestRepo::create("refs-new");
  const std::string args = tarnwick::testing::args(open_repo(h, repo));
  // A repository without commits must answer each of these reads successfully, with null or an
  // empty list where there is nothing to tell.
  for (const auto& [name, answer] : std::vector<std::pair<std::string, std::string>>{
           {"current_branch", R"("main")"},
           {"get_branches", R"([{"name":"main","isCurrent":true,"hasRemote":false}])"},
           {"default_branch", "null"},
           {"remotes", "[]"},
           {"sync_status", R"({"ahead":0,"behind":0,"hasUpstream":false})"},
           {"unpushed_oids", "[]"},
           {"tags_list", "[]"},
           {"stash_list", "[]"},
       }) {
    EXPECT_EQ(ok_text(h.dispatch(name, args)), answer) << name;
  }
}

TEST(RefsCommands, UnknownKeysMissingArgumentsAndBareRepositories) {
  Harness h;
  // The errors are compared as English text, so the locale has to be set before the first of them.
  tarnwick::set_locale("en");
  for (const char* name : kReads) {
    SCOPED_TRACE(name);
    expect_operation_error(h.dispatch(name, tarnwick::testing::args("/never/opened")), "Repository not open: /never/opened");
    auto missing = h.dispatch(name, "{}");
    EXPECT_FALSE(missing.ok);
    // The whole message is compared, and the command's name appears in it twice.
    EXPECT_EQ(missing.json(), Json(std::string("invalid args `repo` for command `") + name + "`: command " + name +
                                   " missing required key repo"));
    // A null key is rejected like one of the wrong type, not taken as a missing repository.
    auto ill_typed = h.dispatch(name, R"({"repo":null})");
    EXPECT_FALSE(ill_typed.ok);
    EXPECT_TRUE(ill_typed.json().is_string()) << ill_typed.json_text;
  }

  // A bare repository: the libgit2 reads work, the stash list needs git in a working tree.
  auto source = TestRepo::create("refs-bare-src");
  source.commit("root", {{"a.txt", "a\n"}});
  source.git({"tag", "v1"});
  auto bare = source.bare_clone("refs-bare");
  const std::string args = tarnwick::testing::args(open_repo(h, bare));
  EXPECT_EQ(ok_text(h.dispatch("get_branches", args)), R"([{"name":"main","isCurrent":true,"hasRemote":false}])");
  EXPECT_EQ(ok_text(h.dispatch("tags_list", args)),
            R"([{"name":"v1","targetOid":")" + source.head() + R"(","shortOid":")" + source.head().substr(0, 7) +
                R"(","message":"","isAnnotated":false}])");
  EXPECT_EQ(ok_text(h.dispatch("default_branch", args)), R"("main")");
  // Here the key is known and the failure is the lack of a working tree, so the message says that
  // and not that the repository isn't open.
  expect_operation_error(h.dispatch("stash_list", args), "The repository is bare (no working tree)");
  tarnwick::set_locale("es");
}
