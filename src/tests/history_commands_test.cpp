// The diff, file-list, log, blame and history-operation commands through the real
// dispatcher, as the page calls them, on repositories made with git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "dispatch_helper.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/testkit.h"

using namespace tarnwick::testing;

// Compares the raw JSON text where the order of keys and the escaping matter, and parsed values
// elsewhere. It then goes through the two forms of rejection: a plain string for arguments that
// can't be decoded, an operation error for work that can't be done.
TEST(DiffCommands, RecordsAreWrittenExactlyWithEveryKeyInOrder) {
  tarnwick::set_locale("es");
  Harness h;
  auto repo = TestRepo::create("diffcmd");
  // The name holds a quote, a backslash, a space and a two-byte UTF-8 letter, which exercise JSON
  // escaping and git's own quoting of paths.
  const std::string odd = "q\"u\\o \xC3\xA9.txt";
  // The explicit length 2 keeps the NUL byte, at which a plain literal would end. That NUL is what
  // makes git take bin.dat for a binary file.
  repo.commit("base", {{"a.txt", "one\n"}, {odd, "x\n"}, {"bin.dat", std::string("\0\1", 2)}});
  repo.write("a.txt", "two\n").write(odd, "y\n").write("bin.dat", std::string("\0\2", 2));
  const std::string key = open_repo(h, repo);

  auto one = h.dispatch("working_file_diff", args(key, R"(,"path":"a.txt","staged":false)"));
  ASSERT_TRUE(one.ok) << one.json_text;
  EXPECT_EQ(one.json_text,
            R"({"path":"a.txt","isBinary":false,"isTruncated":false,"hunks":[{"header":"@@ -1 +1 @@","lines":[)"
            R"({"kind":"del","content":"one","oldLineno":1,"newLineno":null},)"
            R"({"kind":"add","content":"two","oldLineno":null,"newLineno":1}]}]})");
  auto list = h.dispatch("unstaged_diff", args(key, R"(,"context":null)"));
  ASSERT_TRUE(list.ok) << list.json_text;
  Json l = list.json();
  // The files come in path order: a.txt, bin.dat, then the odd name, so the indexes below are
  // fixed.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].dump(), R"({"path":"bin.dat","isBinary":true,"isTruncated":false,"hunks":[]})");
  EXPECT_EQ(l[2]["path"], odd);  // quote and backslash escaped, the rest character for character
  // The accented letter stands in an ordinary literal between two raw ones, because a raw string
  // would keep \xC3 as four characters.
  EXPECT_NE(list.json_text.find(R"("path":"q\"u\\o )" "\xC3\xA9" R"(.txt")"), std::string::npos);
  // With nothing staged the list command answers an empty list, while the command for one file
  // answers null.
  EXPECT_EQ(h.dispatch("staged_diff", args(key)).json_text, "[]");
  EXPECT_EQ(h.dispatch("working_file_diff", args(key, R"(,"path":"a.txt","staged":true)")).json_text, "null");

  // Each row breaks one argument: a negative number, a fraction, a missing key and a number given
  // as a string. The message is compared only up to the given prefix, as the wording after it is
  // left open.
  struct Bad {
    std::string name, args, prefix;
  } bad[] = {
      {"staged_diff", args(key, R"(,"context":-1)"), "invalid args `context` for command `staged_diff`: invalid value: "},
      {"staged_diff", args(key, R"(,"context":2.5)"), "invalid args `context` for command `staged_diff`: invalid type: "},
      {"working_file_diff", args(key, R"(,"path":"a.txt")"),
       "invalid args `staged` for command `working_file_diff`: command working_file_diff missing required key staged"},
      {"stash_files", args(key, R"(,"index":"0")"), "invalid args `index` for command `stash_files`: invalid type: "},
  };
  for (const auto& b : bad) {
    auto r = h.dispatch(b.name, b.args);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.json().is_string()) << r.json_text;
    EXPECT_EQ(r.json().get<std::string>().substr(0, b.prefix.size()), b.prefix);
  }
  // One object carries the keys of all six commands, so each finds its own among keys it doesn't
  // use. The empty oid is not what gets reported: the repository that isn't open comes first.
  for (const char* name : {"staged_diff", "commit_files", "get_log", "blame", "reset_to", "stash_files"}) {
    auto r = h.dispatch(name, R"({"repo":"/never/opened","oid":"","path":"a","skip":0,"limit":1,"mode":"x","index":0})");
    expect_operation_error(r, tarnwick::translate("error.app.notOpen", {{"id", "/never/opened"}}));
  }
}

// Follows the file lists and single-file diffs of a commit, of a range between two revisions and
// of a stash, with the line counts for each file.
TEST(DiffCommands, CommitRangeAndStashFileLists) {
  Harness h;
  auto repo = TestRepo::create("lists");
  repo.commit("root", {{"a.txt", "1\n2\n"}, {"b.txt", "b\n"}});
  const std::string root = repo.head();
  // Line "2" gives way to "3" and "4", so against the root a.txt has 2 additions and 1 deletion,
  // the numbers expected of range_files below.
  repo.commit("second", {{"a.txt", "1\n3\n4\n"}});
  repo.write("b.txt", "changed\n").write("new.txt", "n\n");
  // git keeps untracked files in an extra parent commit of the stash, apart from the tracked
  // changes. The stash commands must read both to show new.txt beside b.txt.
  repo.git({"stash", "push", "-q", "--include-untracked"});
  const std::string key = open_repo(h, repo);

  // The root commit has no parent to compare with, so its files count as added, with all their
  // lines as additions.
  EXPECT_EQ(h.dispatch("commit_files", args(key, R"(,"oid":)" + q(root))).json_text,
            R"([{"path":"a.txt","status":"added","additions":2,"deletions":0},)"
            R"({"path":"b.txt","status":"added","additions":1,"deletions":0}])");
  // The base is given as an id and the head as a branch name, so both spellings must resolve.
  EXPECT_EQ(h.dispatch("range_files", args(key, R"(,"base":)" + q(root) + R"(,"head":"main")")).json_text,
            R"([{"path":"a.txt","status":"modified","additions":2,"deletions":1}])");
  EXPECT_EQ(h.dispatch("range_files", args(key, R"(,"base":"main","head":"main")")).json_text, "[]");
  EXPECT_EQ(h.dispatch("range_file_diff", args(key, R"(,"base":"main","head":"main","path":"a.txt")")).json_text,
            "null");
  auto diff = h.dispatch("commit_file_diff", args(key, R"(,"oid":)" + q(repo.head()) + R"(,"path":"a.txt","context":0)"));
  ASSERT_TRUE(diff.ok) << diff.json_text;
  // With no context the hunk holds just the deleted "2" and the added "3" and "4". The unchanged
  // "1" would make a fourth line.
  EXPECT_EQ(diff.json()["hunks"].size(), 1u);
  EXPECT_EQ(diff.json()["hunks"][0]["lines"].size(), 3u);  // no context lines
  // An abbreviated id is not looked up as a prefix. It is filled with zeros to 40 digits, here 7 +
  // 33, and the error shows the id in that form.
  expect_operation_error(h.dispatch("commit_files", args(key, R"(,"oid":)" + q(root.substr(0, 7)))),
                         "object not found - no match for id (" + root.substr(0, 7) + std::string(33, '0') + ")");

  auto stash = h.dispatch("stash_files", args(key, R"(,"index":0)"));
  EXPECT_EQ(stash.json_text, R"([{"path":"b.txt","status":"modified","additions":1,"deletions":1},)"
                             R"({"path":"new.txt","status":"added","additions":1,"deletions":0}])");
  auto stash_diff = h.dispatch("stash_file_diff", args(key, R"(,"index":0,"path":"new.txt")"));
  ASSERT_TRUE(stash_diff.ok) << stash_diff.json_text;
  EXPECT_EQ(stash_diff.json()["path"], "new.txt");
  // a.txt exists in the stashed commit but the stash didn't change it, so there is no diff to
  // give.
  EXPECT_EQ(h.dispatch("stash_file_diff", args(key, R"(,"index":0,"path":"a.txt")")).json_text, "null");
  // There is just one stash, so index 1 is the first one out of range.
  auto beyond = h.dispatch("stash_files", args(key, R"(,"index":1)"));
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.code(), "operation");
}

// Reads the log, the head and the blame, first of a repository without commits and then of one
// whose newest commit is dated before 1970. Blame is tried on committed, edited, missing and empty
// files.
TEST(HistoryCommands, LogHeadAndBlame) {
  tarnwick::set_locale("es");
  Harness h;
  auto fresh = TestRepo::create("fresh");
  const std::string fresh_key = open_repo(h, fresh);
  EXPECT_EQ(h.dispatch("head_oid", args(fresh_key)).json_text, "null");
  // A branch with no commit yet: an empty log.
  auto no_log = h.dispatch("get_log", args(fresh_key, R"(,"skip":0,"limit":10)"));
  EXPECT_TRUE(no_log.ok) << no_log.json_text;
  EXPECT_EQ(no_log.json_text, "[]");

  auto repo = TestRepo::create("hist");
  repo.commit("first \"quoted\" \\ line\n\nbody\n", {{"a.txt", "one\ntwo\n"}});
  // A commit from before 1970, written by hand.
  std::string tree = trimmed(repo.git({"write-tree"}));
  // --literally has hash-object store the given bytes without checking their format, so a negative
  // time can be written. The commit reuses the tree of the first one and therefore changes no
  // file.
  auto made = tarnwick::git::testkit::git_run(
      repo.path(), {"hash-object", "-t", "commit", "-w", "--stdin", "--literally"},
      "tree " + tree + "\nparent " + repo.head() + "\nauthor Old <old@x.invalid> -86400 +0000\n"
      "committer Old <old@x.invalid> -86400 +0000\n\nancient\n");
  ASSERT_EQ(made.code, 0) << made.err;
  // Moving main by hand is enough to make this the newest commit. Index and folder still match it,
  // as the tree is the same.
  repo.git({"update-ref", "refs/heads/main", trimmed(made.out)});
  const std::string key = open_repo(h, repo);

  EXPECT_EQ(h.dispatch("head_oid", args(key)).json(), repo.head());
  // A limit of 0 and a skip beyond the two commits are both valid and give an empty list.
  EXPECT_EQ(h.dispatch("get_log", args(key, R"(,"skip":0,"limit":0)")).json_text, "[]");
  EXPECT_EQ(h.dispatch("get_log", args(key, R"(,"skip":5,"limit":10)")).json_text, "[]");
  // 4294967295 is the largest unsigned 32-bit number and is still accepted as a limit. The next
  // number is refused further down while the arguments are decoded, hence the plain string there.
  auto log = h.dispatch("get_log", args(key, R"(,"skip":0,"limit":4294967295)"));
  ASSERT_TRUE(log.ok) << log.json_text;
  Json commits = log.json();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].dump(), R"({"oid":")" + repo.head() + R"(","shortOid":")" + repo.head().substr(0, 7) +
                                   R"(","author":"Old","email":"old@x.invalid","message":"ancient","time":-86400,"isMerge":false})");
  // The line break at the end of the message is dropped, while the empty line before the body
  // stays.
  EXPECT_EQ(commits[1]["message"], "first \"quoted\" \\ line\n\nbody");
  auto limit = h.dispatch("get_log", args(key, R"(,"skip":0,"limit":4294967296)"));
  EXPECT_FALSE(limit.ok);
  EXPECT_TRUE(limit.json().is_string());

  auto blame = h.dispatch("blame", args(key, R"(,"path":"a.txt")"));
  ASSERT_TRUE(blame.ok) << blame.json_text;
  Json lines = blame.json();
  // Each commit once, and each line its commit's place there and its text.
  EXPECT_EQ(lines.dump(), R"({"commits":[{"oid":")" + commits[1]["oid"].get<std::string>() + R"(","shortOid":")" +
                              commits[1]["shortOid"].get<std::string>() +
                              R"(","author":"Tarnwick Test","time":1704164645,"summary":"first \"quoted\" \\ line"}],)"
                              R"("lineCommits":[0,0],"lines":["one","two"]})");
  // HEAD^ is the first commit. The newest one touched no file, so both revisions must give the
  // same blame.
  auto at = h.dispatch("blame_at", args(key, R"(,"path":"a.txt","rev":"HEAD^")"));
  ASSERT_TRUE(at.ok) << at.json_text;
  EXPECT_EQ(at.json(), lines);
  // Stopping with no blame under way changes nothing, and the next blame answers.
  EXPECT_EQ(h.dispatch("stop_blame", args(key, "")).json_text, "null");
  EXPECT_EQ(h.dispatch("blame_at", args(key, R"(,"path":"a.txt","rev":"HEAD^")")).json(), lines);
  // A path that climbs out of the repository has its own error, unlike the missing file below,
  // where just the error code is checked.
  expect_operation_error(h.dispatch("blame", args(key, R"(,"path":"../x.txt")")),
                         tarnwick::translate("error.path.traversal", {{"path", "../x.txt"}}));
  auto missing = h.dispatch("blame_at", args(key, R"(,"path":"nope.txt","rev":"HEAD")"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.code(), "operation");
  // Lines not committed name a commit of empty texts, once for all of them.
  repo.write("a.txt", "zero\none\ntwo\nthree\n");
  auto edited = h.dispatch("blame", args(key, R"(,"path":"a.txt")"));
  ASSERT_TRUE(edited.ok) << edited.json_text;
  EXPECT_EQ(edited.json()["commits"][0].dump(), R"({"oid":"","shortOid":"","author":"","time":0,"summary":""})");
  // Commits are numbered in the order in which the lines first meet them. "zero" is not committed
  // and takes 0, "one" and "two" belong to commit 1, and "three" goes back to 0.
  EXPECT_EQ(edited.json()["lineCommits"].dump(), "[0,1,1,0]");
  EXPECT_EQ(edited.json()["lines"].dump(), R"(["zero","one","two","three"])");
  // A file without lines answers three empty lists and no error.
  repo.write("empty.txt", "").add({"empty.txt"});
  repo.git({"commit", "-q", "-m", "empty"});
  EXPECT_EQ(h.dispatch("blame", args(key, R"(,"path":"empty.txt")")).json_text, R"({"commits":[],"lineCommits":[],"lines":[]})");
}

namespace {

// A repository with local changes that the reset modes treat differently; built twice it
// gives the same ids (the kit fixes names and dates).
TestRepo twin(const std::string& hint) {
  // The last two commits differ only in b.txt, while the local changes are in c.txt and d.txt. A
  // reset with --keep to HEAD~1 therefore isn't blocked by them.
  auto repo = TestRepo::create(hint);
  repo.commit("one", {{"a.txt", "a1\n"}, {"b.txt", "b1\n"}});
  repo.commit("two", {{"a.txt", "a2\n"}, {"c.txt", "c\n"}});
  repo.commit("three", {{"b.txt", "b3\n"}});
  repo.write("d.txt", "staged\n").add({"d.txt"});
  repo.write("c.txt", "local edit\n");
  return repo;
}

// Sums up a repository as text, so that two of them can be compared at once: the head's id, the
// status of index and folder, and the content of a.txt. Equal ids demand equal parents, messages,
// authors and dates, so commits made on either side are compared as well.
std::string state(const TestRepo& repo) {
  return repo.head() + "\n" + repo.git({"status", "--porcelain=v2", "--untracked-files=all"}) + repo.read("a.txt");
}

}  // namespace

// The blame view's stop ends a blame asked for just before it, whether the blame's job has
// started by then or not.
TEST(HistoryCommands, AStopSentRightAfterABlameEndsIt) {
  Harness h;
  auto repo = TestRepo::create("stop-blame");
  repo.commit("one", {{"a.txt", "a\n"}});
  const std::string key = open_repo(h, repo);
  // git's blame never answers by itself: only the stop ends the read.
  tarnwick::git::testkit::GitShim::get().fake(
      "for a in \"$@\"; do [ \"$a\" = blame ] && exec sleep 600; done\nexec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
  // send() hands over the blame without waiting for its answer, so that the stop can follow at
  // once. The script holds up just the blame; other git calls still reach the real program.
  auto blame = h.send("blame_at", args(key, R"(,"path":"a.txt","rev":"HEAD")"));
  expect_null(h.dispatch("stop_blame", args(key)));
  // wait() returns once the blame has ended, and the real git is put back before the result is
  // checked, so a failed check doesn't leave the script in place.
  const auto stopped = blame.wait();
  tarnwick::git::testkit::GitShim::get().unfake();
  expect_operation_error(stopped, tarnwick::translate("error.git.cancelled"));
}

// Runs reset_to on one twin and git reset on the other and expects the same state. The mode is
// matched without regard to case, and a word that isn't soft, hard or keep means mixed. That
// covers the empty text, " soft" with its space, and "merge", although git has a mode of that
// name.
TEST(HistoryCommands, ResetModesAgreeWithGitResetOnATwinRepository) {
  Harness h;
  struct Case {
    std::string mode;
    const char* git_option;
  } cases[] = {
      {"soft", "--soft"},       {"SOFT", "--soft"},   {"Hard", "--hard"},   {"KEEP", "--keep"},
      {"\xE2\x84\xAA" "eep", "--keep"},  // the Kelvin sign lower-cases to k
      {"mixed", "--mixed"},     {"", "--mixed"},      {" soft", "--mixed"}, {"merge", "--mixed"},
  };
  // Each case builds new twins, as a reset changes the repository for good.
  for (const auto& c : cases) {
    SCOPED_TRACE("mode \"" + c.mode + "\"");
    auto ours = twin("reset-ours");
    auto theirs = twin("reset-theirs");
    // Without equal ids at the start, a difference in state() would say nothing about the reset.
    ASSERT_EQ(ours.head(), theirs.head());
    const std::string key = open_repo(h, ours);
    auto r = h.dispatch("reset_to", args(key, R"(,"oid":"HEAD~1","mode":)" + q(c.mode)));
    ASSERT_TRUE(r.ok) << r.json_text;
    EXPECT_EQ(r.json_text, "null");
    // HEAD~1 takes b.txt from b3 back to b1. Soft leaves b3 staged, mixed leaves it as an edit in
    // the folder, and hard also discards the local edit of c.txt, so a wrongly mapped mode shows
    // in state().
    theirs.git({"reset", "-q", c.git_option, "HEAD~1"});
    EXPECT_EQ(state(ours), state(theirs));
  }
}

// Makes the same changes with our commands on one twin and with git on the other, comparing the
// two after the revert and after the cherry-pick. The end checks that bad values are refused
// before git starts.
TEST(HistoryCommands, RevertCheckoutAndCherryPickAgreeWithGit) {
  tarnwick::set_locale("es");
  Harness h;
  auto ours = twin("ops-ours");
  auto theirs = twin("ops-theirs");
  // git refuses to revert while the index holds staged changes, and the twins have d.txt staged,
  // so both are stashed first.
  ours.git({"stash", "-q"});
  theirs.git({"stash", "-q"});
  const std::string key = open_repo(h, ours);
  const std::string two = trimmed(ours.git({"rev-parse", "HEAD~1"}));

  ASSERT_TRUE(h.dispatch("revert_commit", args(key, R"(,"oid":)" + q(two))).ok);
  theirs.git({"revert", "--no-edit", two});
  EXPECT_EQ(state(ours), state(theirs));

  // The revert added a fourth commit to main, so HEAD~3 is now "one", the starting point for
  // picking the other two again.
  ours.git({"checkout", "-q", "-b", "pick", "HEAD~3"});
  theirs.git({"checkout", "-q", "-b", "pick", "HEAD~3"});
  // main~3..main~1 leaves out "one" and the revert and gives "two" and "three". --reverse lists
  // the older first, the order in which they must be applied.
  std::string picks = trimmed(ours.git({"rev-list", "--reverse", "main~3..main~1"}));
  std::vector<std::string> ids;
  // Each id has 40 digits and a line break, hence steps of 41. The trimmed text is 81 characters
  // long, so s takes the values 0 and 41.
  for (std::size_t s = 0; s < picks.size(); s += 41) ids.push_back(picks.substr(s, 40));
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(h.dispatch("cherry_pick", args(key, R"(,"oids":[)" + q(ids[0]) + "," + q(ids[1]) + "]")).ok);
  theirs.git({"cherry-pick", ids[0], ids[1]});
  EXPECT_EQ(state(ours), state(theirs));

  ASSERT_TRUE(h.dispatch("checkout_commit", args(key, R"(,"oid":)" + q(two))).ok);
  EXPECT_EQ(ours.head(), two);
  EXPECT_EQ(trimmed(ours.git({"rev-parse", "--abbrev-ref", "HEAD"})), "HEAD");  // detached

  // Forgets the git calls made so far, so that the check for none below covers just the three
  // refused commands.
  GitShim::get().clear();
  // "main" alone would be valid. One bad value refuses the whole list before the first pick, so no
  // half-finished series is left behind.
  expect_operation_error(h.dispatch("cherry_pick", args(key, R"(,"oids":["main","-x"])")),
                         tarnwick::translate("error.ref.dash", {{"value", "-x"}}));
  expect_operation_error(h.dispatch("checkout_commit", args(key, R"(,"oid":"")")), tarnwick::translate("error.ref.empty"));
  // JSON decodes the \n in this raw string to a real line break, which isn't allowed in a
  // revision.
  expect_operation_error(h.dispatch("revert_commit", args(key, R"(,"oid":"a\nb")")),
                         tarnwick::translate("error.ref.invalidChars"));
  EXPECT_TRUE(GitShim::get().calls().empty());  // git never ran
  auto bad = h.dispatch("cherry_pick", args(key, R"(,"oids":"main")"));
  EXPECT_TRUE(bad.json().is_string());
}
