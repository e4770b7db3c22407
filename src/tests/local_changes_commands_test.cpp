// The local branch, tag and stash changes through the real dispatcher as the page calls
// them, checked against what git says of the same repositories afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;

namespace {

// The arguments of the last git run after the engine's fixed prefix and folder.
std::vector<std::string> last_git_args() {
  // calls.back() needs at least one recorded call, so an empty record gives an empty list, which
  // then fails the caller's comparison.
  auto calls = GitShim::get().calls();
  return calls.empty() ? std::vector<std::string>{} : after_folder(calls.back());
}

// main and a branch "other" that both change a.txt: merging or rebasing one onto the
// other conflicts.
TestRepo diverged(const std::string& hint) {
  auto repo = TestRepo::create(hint);
  repo.fork({.base = {{"a.txt", "base\n"}},
             .branch = "other",
             .side = {{"a.txt", "theirs\n"}},
             .main = {{"a.txt", "ours\n"}},
             .side_message = "theirs",
             .main_message = "ours"});
  return repo;
}

}  // namespace

// Takes one repository through switching to a remote branch, creating branches with and without a
// switch, a switch that is refused, and deletions. The steps build on each other, so their order
// matters.
TEST(BranchChangeCommands, SwitchCreateAndDelete) {
  tarnwick::set_locale("en");
  Harness h;
  auto repo = with_remote_branches("cmd-branches", {{"a.txt", "root\n"}}, {"feature"});
  const std::string key = open_repo(h, repo);

  // Switching to a remote branch doesn't detach the head. It makes the local branch "feature",
  // sets its upstream and checks it out.
  expect_null(h.dispatch("checkout_branch", args(key, R"(,"name":"origin/feature")")));
  EXPECT_EQ(repo.head_target(), "refs/heads/feature");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"})), "origin/feature");
  EXPECT_EQ(repo.read("a.txt"), "feature\n");

  // The new branch starts at the current commit, so no file has to change and the uncommitted edit
  // comes along.
  repo.write("a.txt", "mine\n");
  expect_null(h.dispatch("create_branch", args(key, R"(,"name":"work","checkout":true)")));
  EXPECT_EQ(repo.head_target(), "refs/heads/work");
  EXPECT_EQ(repo.read("a.txt"), "mine\n");
  expect_null(h.dispatch("create_branch", args(key, R"(,"name":"spare","checkout":false)")));
  EXPECT_EQ(repo.head_target(), "refs/heads/work");
  // "spare" starts at the same commit as "work" although it was not checked out.
  EXPECT_EQ(repo.rev("spare"), repo.rev("work"));

  // A switch that local changes block answers libgit2's text, which the page recognises.
  auto blocked = h.dispatch("checkout_branch", args(key, R"(,"name":"main")"));
  // main has another a.txt than "work", so the switch would overwrite the uncommitted "mine". The
  // refusal must leave the head where it was.
  EXPECT_EQ(blocked.code(), "operation");
  EXPECT_NE(blocked.message().find("prevent"), std::string::npos) << blocked.json_text;
  EXPECT_EQ(repo.head_target(), "refs/heads/work");
  // Drops the edit that blocked the switch, so the steps below start from an unchanged a.txt.
  repo.git({"checkout", "-q", "--", "a.txt"});

  // The remote-only refusal is the same text in every interface language.
  auto remote_only = h.dispatch("delete_branch", args(key, R"(,"name":"origin/feature")"));
  expect_operation_error(remote_only, "origin/feature solo existe en el remoto: bórrala desde el servidor");
  auto current = h.dispatch("delete_branch", args(key, R"(,"name":"work")"));
  EXPECT_EQ(current.code(), "operation");
  // The checked-out branch can't be deleted, since the head would then name a branch that is gone.
  EXPECT_NE(current.message().find("current HEAD"), std::string::npos) << current.json_text;
  expect_null(h.dispatch("delete_branch", args(key, R"(,"name":"spare")")));
  // show-ref ends with a code other than 0 when the ref doesn't exist, which shows that the branch
  // is really gone.
  EXPECT_NE(repo.git_run({"show-ref", "--verify", "-q", "refs/heads/spare"}).code, 0);

  // Arguments: decoded by key before any work.
  auto no_flag = h.dispatch("create_branch", args(key, R"(,"name":"x","checkout":"yes")"));
  EXPECT_FALSE(no_flag.ok);
  // A plain JSON string marks arguments that couldn't be decoded, here a text where a boolean
  // belongs. The next command decodes well and so fails with an operation error instead.
  EXPECT_TRUE(no_flag.json().is_string()) << no_flag.json_text;
  auto unknown = h.dispatch("checkout_branch", args("/never/opened", R"(,"name":"main")"));
  expect_operation_error(unknown, tarnwick::translate("error.app.notOpen", {{"id", "/never/opened"}}));
  // Goes back to Spanish, the language that the other tests here set for themselves.
  tarnwick::set_locale("es");
}

// Checks both the exact arguments given to git and what the repository looks like afterwards.
// Merge and rebase are made to conflict, and each is then aborted so that the next step can start.
TEST(BranchChangeCommands, RenameMergeAndRebaseRunGit) {
  tarnwick::set_locale("es");
  Harness h;
  auto repo = diverged("cmd-merge");
  repo.branch("old-name");
  const std::string key = open_repo(h, repo);

  // Values are checked in argument order, before git starts.
  GitShim::get().clear();
  // In the first row both names are bad and the message is about "old". The second row has a good
  // "old", so the check gets as far as "new". The leading dash matters because git would read such
  // a value as an option.
  struct Refused {
    std::string command, more, message;
  } refused[] = {
      {"rename_branch", R"(,"old":"-x","new":"a\nb")", tarnwick::translate("error.ref.dash", {{"value", "-x"}})},
      {"rename_branch", R"(,"old":"old-name","new":"a\nb")", tarnwick::translate("error.ref.invalidChars")},
      {"merge_branch", R"(,"branch":"")", tarnwick::translate("error.ref.empty")},
      {"rebase_onto", R"(,"branch":"--root")", tarnwick::translate("error.ref.dash", {{"value", "--root"}})},
  };
  for (const auto& r : refused) expect_operation_error(h.dispatch(r.command, args(key, r.more)), r.message);
  EXPECT_TRUE(GitShim::get().calls().empty());

  expect_null(h.dispatch("rename_branch", args(key, R"(,"old":"old-name","new":"new-name")")));
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"branch", "-m", "old-name", "new-name"}));
  // Both names are asked for and only the new one comes back, so the old branch was moved and not
  // copied.
  EXPECT_EQ(repo.git({"branch", "--list", "--format=%(refname:short)", "new-name", "old-name"}), "new-name\n");
  auto taken = h.dispatch("rename_branch", args(key, R"(,"old":"new-name","new":"other")"));
  EXPECT_EQ(taken.code(), "operation");
  // A name already in use is reported in the interface language and not with git's own wording.
  EXPECT_EQ(taken.message(), tarnwick::translate("error.branch.exists", {{"name", "other"}})) << taken.json_text;

  // Merging what HEAD already holds succeeds; a conflicting merge rejects with git's text
  // and stays in progress.
  expect_null(h.dispatch("merge_branch", args(key, R"(,"branch":"main~1")")));
  auto merge = h.dispatch("merge_branch", args(key, R"(,"branch":"other")"));
  EXPECT_EQ(merge.code(), "operation");
  EXPECT_NE(merge.message().find("CONFLICT"), std::string::npos) << merge.json_text;
  // --no-edit takes the prepared merge message, so git doesn't open an editor that nobody would
  // close.
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"merge", "--no-edit", "other"}));
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("merge")");
  // A rebase can't start while a merge is unfinished.
  repo.git({"merge", "--abort"});

  auto rebase = h.dispatch("rebase_onto", args(key, R"(,"branch":"other")"));
  EXPECT_EQ(rebase.code(), "operation");
  EXPECT_FALSE(rebase.message().empty());
  // core.editor=true names the program `true` as the editor. It ends at once with success, so a
  // step of the rebase that asks for a message doesn't wait.
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"-c", "core.editor=true", "rebase", "other"}));
  EXPECT_EQ(h.dispatch("conflict_operation", args(key)).json_text, R"("rebase")");
  repo.git({"rebase", "--abort"});

  // A failure that prints nothing says how git ended.
  GitShim::get().fake("exit 1");
  auto silent = h.dispatch("merge_branch", args(key, R"(,"branch":"other")"));
  GitShim::get().unfake();
  // With no output to quote, the message is built from the git command, "merge", and the exit
  // code, 1.
  expect_operation_error(silent, tarnwick::translate("error.git.failedSilently", {{"command", "merge"}, {"code", "1"}}));
}

// Compares the checked-out branch with another one and expects the same commits that git's own
// ranges give in both directions.
TEST(BranchChangeCommands, BranchComparisonAnswersBothCommitLists) {
  Harness h;
  auto repo = diverged("cmd-compare");
  // This gives main two commits that "other" lacks, against one the other way round. The lists
  // differ in length, so swapped sides would show.
  repo.commit("ours again", {{"b.txt", "b\n"}});
  const std::string key = open_repo(h, repo);

  auto r = h.dispatch("branch_comparison", args(key, R"(,"branch":"other")"));
  ASSERT_TRUE(r.ok) << r.json_text;
  Json j = r.json();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "ahead");
  auto oids = [](const Json& list) {
    std::set<std::string> s;
    for (const auto& c : list) s.insert(c["oid"].get<std::string>());
    return s;
  };
  // "a..b" means the commits reachable from b but not from a. The ids are compared as sets, so
  // this check doesn't depend on their order.
  auto git_ids = [&](const std::string& range) {
    const auto ids = lines(repo.git({"rev-list", range}));
    return std::set<std::string>(ids.begin(), ids.end());
  };
  EXPECT_EQ(oids(j["ahead"]), git_ids("other..main"));
  EXPECT_EQ(oids(j["behind"]), git_ids("main..other"));
  const std::string theirs = repo.rev("other");
  // "behind" holds a single commit, so its whole record can be compared as text, with the keys in
  // their order. The time is the author's, which git prints for %at.
  EXPECT_EQ(j["behind"][0].dump(), R"({"oid":")" + theirs + R"(","shortOid":")" + theirs.substr(0, 7) +
                                       R"(","author":"Tarnwick Test","email":"test@tarnwick.invalid","message":"theirs",)"
                                       R"("time":)" +
                                       trimmed(repo.git({"log", "-1", "--format=%at", "other"})) + R"(,"isMerge":false})");

  EXPECT_EQ(h.dispatch("branch_comparison", args(key, R"(,"branch":"main")")).json_text,
            R"({"ahead":[],"behind":[]})");
  // An unknown branch is a failure of the work and has a code. A missing key, just below, is a
  // failure to decode and comes as a plain string.
  auto unknown = h.dispatch("branch_comparison", args(key, R"(,"branch":"nope")"));
  EXPECT_EQ(unknown.code(), "operation");
  EXPECT_FALSE(unknown.message().empty());
  auto missing = h.dispatch("branch_comparison", args(key));
  EXPECT_TRUE(missing.json().is_string()) << missing.json_text;
}

// Covers the two kinds of tag, the refusals that must create nothing, deletion, and the same
// commands on a repository without a working tree.
TEST(TagChangeCommands, CreateAndDelete) {
  Harness h;
  auto repo = TestRepo::create("cmd-tags");
  repo.commit("one", {{"a.txt", "1\n"}});
  const std::string head = repo.head();
  const std::string key = open_repo(h, repo);

  // A missing message and null both make a light tag, which points straight at the commit, so
  // cat-file answers "commit". Any text, even an empty one, makes an annotated tag, which is an
  // object of type "tag".
  expect_null(h.dispatch("create_tag", args(key, R"(,"name":"light","oid":)" + q(head))));
  expect_null(h.dispatch("create_tag", args(key, R"(,"name":"light-null","oid":)" + q(head) + R"(,"message":null)")));
  expect_null(h.dispatch("create_tag", args(key, R"(,"name":"empty","oid":)" + q(head) + R"(,"message":"")")));
  expect_null(h.dispatch("create_tag", args(key, R"(,"name":"v1","oid":)" + q(head) + R"(,"message":"First\n")")));
  for (const auto& [tag, type] : std::vector<std::pair<std::string, std::string>>{
           {"light", "commit"}, {"light-null", "commit"}, {"empty", "tag"}, {"v1", "tag"}})
    EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", tag})), type) << tag;
  EXPECT_EQ(trimmed(repo.git({"tag", "-l", "--format=%(contents)", "v1"})), "First");

  // The name is refused even though the tag already points to this same commit.
  auto again = h.dispatch("create_tag", args(key, R"(,"name":"v1","oid":)" + q(head)));
  EXPECT_EQ(again.code(), "operation");
  EXPECT_EQ(again.message(), tarnwick::translate("error.tag.exists", {{"name", "v1"}})) << again.json_text;
  // The commit must be given by its full id, so seven digits are refused. The exit code 1 of
  // rev-parse shows that no tag was made on the way.
  auto abbreviated = h.dispatch("create_tag", args(key, R"(,"name":"v2","oid":)" + q(head.substr(0, 7))));
  EXPECT_EQ(abbreviated.code(), "operation");
  EXPECT_EQ(repo.git_run({"rev-parse", "-q", "--verify", "refs/tags/v2"}).code, 1);
  auto bad_message = h.dispatch("create_tag", args(key, R"(,"name":"v3","oid":)" + q(head) + R"(,"message":5)"));
  EXPECT_TRUE(bad_message.json().is_string()) << bad_message.json_text;

  expect_null(h.dispatch("delete_tag", args(key, R"(,"name":"v1")")));
  EXPECT_EQ(repo.git_run({"rev-parse", "-q", "--verify", "refs/tags/v1"}).code, 1);
  // A second deletion fails, and the text is expected word for word instead of through
  // translate().
  expect_operation_error(h.dispatch("delete_tag", args(key, R"(,"name":"v1")")), "reference 'refs/tags/v1' not found");

  // Local tags need no working tree.
  auto bare = TestRepo::create("cmd-tags-bare", true);
  // The push brings the commit into the bare repository. Without it the id in `head` would name
  // nothing there.
  repo.git({"push", "-q", bare.path().string(), "main"});
  const std::string bare_key = open_repo(h, bare);
  expect_null(h.dispatch("create_tag", args(bare_key, R"(,"name":"b1","oid":)" + q(head) + R"(,"message":"m")")));
  expect_null(h.dispatch("delete_tag", args(bare_key, R"(,"name":"b1")")));
}

// Saves three stashes and uses them up by index, then tries the limits of the index and a pop that
// conflicts. The indexes shift as entries go, so the steps depend on their order.
TEST(StashChangeCommands, SaveApplyPopAndDrop) {
  tarnwick::set_locale("es");
  Harness h;
  auto repo = TestRepo::create("cmd-stash");
  repo.commit("one", {{"a.txt", "1\n"}});
  const std::string key = open_repo(h, repo);
  // git lists one stash a line, so the line breaks give the number of entries.
  auto stash_count = [&] {
    const std::string list = repo.git({"stash", "list"});
    return std::count(list.begin(), list.end(), '\n');
  };

  // The message goes to git as it is; only the empty one leaves "-m" out.
  GitShim::get().clear();
  // Two spaces are a message too and are passed on. "-x: dash" comes right after "-m", so git
  // takes it as the text and not as an option.
  struct Save {
    std::string message;
    std::vector<std::string> git;
  } saves[] = {
      {"", {"stash", "push", "--include-untracked"}},
      {"  ", {"stash", "push", "--include-untracked", "-m", "  "}},
      {"-x: dash", {"stash", "push", "--include-untracked", "-m", "-x: dash"}},
  };
  int n = 0;
  for (const auto& s : saves) {
    // Each round needs a new file, as git makes no stash when there is nothing to save. It is
    // untracked, so it also shows that --include-untracked works.
    repo.write("new-" + std::to_string(n++) + ".txt", "untracked\n");
    expect_null(h.dispatch("stash_save", args(key, R"(,"message":)" + q(s.message))));
    EXPECT_EQ(last_git_args(), s.git);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");  // untracked files went along
  }
  EXPECT_EQ(stash_count(), 3);
  // The newest stash has index 0, so "-x: dash" is at 0, the two spaces at 1 and the empty message
  // at 2.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s", "stash@{0}"})), "On main: -x: dash");

  // Index 2 is the first save, which held new-0.txt. Applying brings the file back and keeps the
  // entry.
  expect_null(h.dispatch("stash_apply", args(key, R"(,"index":2)")));
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"stash", "apply", "stash@{2}"}));
  EXPECT_TRUE(repo.exists("new-0.txt"));
  // Removes the new-0.txt just brought back, so that the pop below finds a clean folder.
  repo.git({"clean", "-q", "-f"});
  // Dropping 1 moves the entry at 2 down to 1. The pop then takes 0, which held new-2.txt, and one
  // of the three entries is left.
  expect_null(h.dispatch("stash_drop", args(key, R"(,"index":1)")));
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"stash", "drop", "stash@{1}"}));
  expect_null(h.dispatch("stash_pop", args(key, R"(,"index":0)")));
  EXPECT_TRUE(repo.exists("new-2.txt"));
  EXPECT_EQ(stash_count(), 1);

  // The largest unsigned 32-bit number is a valid argument, so it reaches git, which finds no such
  // stash. One more, 4294967296, already fails while the argument is decoded, as do a negative
  // number, a fraction and a quoted one.
  auto missing = h.dispatch("stash_apply", args(key, R"(,"index":4294967295)"));
  EXPECT_EQ(last_git_args(), (std::vector<std::string>{"stash", "apply", "stash@{4294967295}"}));
  EXPECT_EQ(missing.code(), "operation");
  EXPECT_FALSE(missing.message().empty());
  for (const std::string bad : {"-1", "1.5", "4294967296", "\"0\""}) {
    auto r = h.dispatch("stash_pop", args(key, R"(,"index":)" + bad));
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.json().is_string()) << r.json_text;
  }
  // An empty message is fine, but the key itself may not be left out.
  EXPECT_TRUE(h.dispatch("stash_save", args(key)).json().is_string());

  // A pop that conflicts rejects with git's text and leaves ordinary index conflicts.
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "two"});
  // The stash changes a.txt from "1" to "stashed", and the commit after it changes the same line
  // to "committed". Neither side matches the common base, so the pop can't choose between them.
  repo.write("a.txt", "stashed\n");
  expect_null(h.dispatch("stash_save", args(key, R"(,"message":"conflicting")")));
  repo.commit("three", {{"a.txt", "committed\n"}});
  auto pop = h.dispatch("stash_pop", args(key, R"(,"index":0)"));
  EXPECT_EQ(pop.code(), "operation");
  EXPECT_NE(pop.message().find("CONFLICT"), std::string::npos) << pop.json_text;
  auto conflicts = h.dispatch("conflicts_list", args(key));
  ASSERT_TRUE(conflicts.ok) << conflicts.json_text;
  // Just a.txt is in conflict, and conflicts_list shows it although no merge or rebase is under
  // way.
  ASSERT_EQ(conflicts.json().size(), 1u);
  EXPECT_EQ(conflicts.json()[0]["path"], "a.txt");
}

// These commands need a working tree, so in a bare repository they must answer one and the same
// error without starting git.
TEST(StashChangeCommands, ABareRepositoryStartsNoGit) {
  tarnwick::set_locale("es");
  Harness h;
  Linked l{"cmd-bare-src", "cmd-bare"};
  const std::string key = open_repo(h, l.remote);
  const std::string message = tarnwick::translate("error.repo.bare");
  // Cleared after the repository is opened, so that the check at the end sees only what the
  // commands below start.
  GitShim::get().clear();
  // The arguments are well formed in every row, so the missing working tree is the only reason
  // left to refuse.
  for (const auto& [command, more] : std::vector<std::pair<std::string, std::string>>{
           {"stash_save", R"(,"message":"")"},
           {"stash_pop", R"(,"index":0)"},
           {"stash_apply", R"(,"index":0)"},
           {"stash_drop", R"(,"index":0)"},
           {"rename_branch", R"(,"old":"main","new":"x")"},
           {"merge_branch", R"(,"branch":"main")"},
           {"rebase_onto", R"(,"branch":"main")"}})
    expect_operation_error(h.dispatch(command, args(key, more)), message);
  // A bad value is reported before the missing working tree.
  expect_operation_error(h.dispatch("rename_branch", args(key, R"(,"old":"-x","new":"y")")),
                         tarnwick::translate("error.ref.dash", {{"value", "-x"}}));
  EXPECT_TRUE(GitShim::get().calls().empty());
}
