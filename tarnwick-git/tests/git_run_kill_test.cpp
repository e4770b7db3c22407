// A program killed outright while a git it runs writes the repository leaves nobody locked
// out: at the next open no lock of git's is left, the tree and the index are as before the
// write or as after it (a stash push that had stored its entry is taken to its end), git's
// object store is sound, and a terminal's git and the program both write again. A lock that
// a live git holds is never touched, nor one made before the run.
//
// The program is this test binary run again in a mode of its own (the disabled tests below,
// asked for by name), started as the application starts (with the watchdog of its
// children): it opens the repository, says so on a pipe, commits what is staged or stashes
// every change, and says when it is done. The test kills it where our side stops at a pause
// point, where git is held in one of its hooks or filters (each a moment inside git's own
// steps), and after delays spread over the time a whole run takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git_run_kill_kit.h"
#include "helpers.h"
#include "own_test_program.h"
#include "tarnwick/base/process.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

// ---- the commit ----

TEST(GitRunKillProgram, DISABLED_Commits) {
  const auto test = run_by_test();
  if (!test) GTEST_SKIP() << "run by the git run kill tests";
  ASSERT_TRUE(start_child_watchdog().ok());
  write_between_signs(*test, [](Repository& repo) { return engine().commit_staged(repo, "the commit", false); });
}

constexpr const char* kCommits = "GitRunKillProgram.DISABLED_Commits";

// Every file edited and staged on the base commit.
struct StagedCommit {
  Holds holds;
  TestRepo repo = base_repo("commit-kill", holds);
  std::string base, staged_tree;
  StagedCommit() {
    base = repo.head();
    for (int i = 0; i < kFiles; ++i) repo.write(tracked(i), edit_of(i));
    repo.git({"add", "-A"});
    staged_tree = testkit::trimmed(repo.git({"write-tree"}));
  }
  // Back before the commit: HEAD on the base, the index and the files as staged.
  void afresh() {
    holds.disarm();
    repo.git({"reset", "-q", "--soft", base});
  }
  // After the next open: the commit made or not, the index and the files as staged either way.
  // Answers which ("before" or "after").
  std::string judge(const std::string& when) {
    auto handle = opened_clean(repo, when);
    EXPECT_EQ(testkit::trimmed(repo.git({"write-tree"})), staged_tree) << when;
    EXPECT_EQ(repo.git_run({"diff", "--quiet"}).code, 0) << when;
    const bool made = repo.head() != base;
    if (made) {
      EXPECT_EQ(repo.rev("HEAD^{tree}"), staged_tree) << when;
      EXPECT_EQ(repo.rev("HEAD^"), base) << when;
    }
    both_write(repo, handle, when);
    return made ? "after" : "before";
  }
};

}  // namespace

// Killed at each moment of its own and of git's: before git starts, while git runs its
// pre-commit hook, while git holds the refs' locks, and once the ref has moved. git, ended by the program's end, removes its
// locks; the commit is made or not, whole.
TEST(GitRunKill, ACommitKilledAtEachMomentLeavesNoLockAndIsMadeOrNot) {
  StagedCommit c;
  struct Moment {
    const char* hold;    // a hook's moment, or none for the pause point of ours
    const char* answer;  // judge()'s
  };
  const Moment moments[] = {{nullptr, "before"},
                            {"pre-commit", "before"},
                            {"prepared", "before"},
                            {"committed", "after"}};
  for (const Moment& m : moments) {
    const std::string when = std::string("a kill at ") + (m.hold ? m.hold : "git-run.recorded");
    c.afresh();
    if (!m.hold) {
      ASSERT_EQ(kill_at_pause_point(kCommits, c.repo.path().string(), "git-run.recorded"), std::nullopt);
    } else {
      c.holds.arm(m.hold);
      const OwnRun ran = run_own_program(kCommits, c.repo.path().string(), [&] { return c.holds.wait_held(); });
      EXPECT_TRUE(ran.killed) << when;
      EXPECT_FALSE(ran.done) << when;
    }
    EXPECT_EQ(c.judge(when), m.answer) << when;
  }
}

// Kills at moments a timer picks, spread over the time a whole commit takes.
TEST(GitRunKill, ACommitKilledAtAMomentATimerPicksIsMadeOrNot) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  StagedCommit c;
  c.afresh();
  const OwnRun whole = run_own_program(kCommits, c.repo.path().string(), [] { return false; });
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(c.judge("without a kill"), "after");
  for (const double fraction : {0.05, 0.3, 0.6, 0.9}) {
    const auto delay = std::chrono::milliseconds(static_cast<long long>(fraction * static_cast<double>(whole.ms)));
    c.afresh();
    run_own_program(kCommits, c.repo.path().string(), [&] {
      std::this_thread::sleep_for(delay);
      return true;
    });
    c.judge("a kill at " + std::to_string(delay.count()) + " ms");
  }
}

// A git of ours ended outright (a kill of the whole session, the power gone) leaves git's
// locks: the next open removes those the run made, and only those. A lock that was there
// before the run began stays, and so does one a live git holds (until it ends and lets it go).
TEST(GitRunKill, LocksARunOfOursLeftGoAndNoOtherLockIsTouched) {
  StagedCommit c;
  c.afresh();
  // The run's git, as SIGKILL leaves it: the index's lock and HEAD's, made after the run began.
  ASSERT_EQ(kill_at_pause_point(kCommits, c.repo.path().string(), "git-run.recorded"), std::nullopt);
  fs::copy_file(c.repo.file(".git/index"), c.repo.file(".git/index.lock"));
  c.repo.write(".git/HEAD.lock", "ref: refs/heads/main\n");
  // The open comes later than the locks by a tick of the file system's clock at least (it
  // stamps in ticks), as any open after a kill does.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.judge("locks of a git ended outright"), "before");

  // A lock older than the run is someone else's.
  c.afresh();
  fs::copy_file(c.repo.file(".git/index"), c.repo.file(".git/index.lock"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the run begins a second later
  ASSERT_EQ(kill_at_pause_point(kCommits, c.repo.path().string(), "git-run.recorded"), std::nullopt);
  { auto handle = open(c.repo); }
  EXPECT_TRUE(c.repo.exists(".git/index.lock"));
  EXPECT_EQ(left_in_git_folder(c.repo), std::vector<std::string>{"index.lock"});
  fs::remove(c.repo.file(".git/index.lock"));

  // A terminal's commit held in its reference transaction holds HEAD's lock and the branch's
  // beside a dead run's record.
  c.afresh();
  ASSERT_EQ(kill_at_pause_point(kCommits, c.repo.path().string(), "git-run.recorded"), std::nullopt);
  c.holds.arm("prepared");
  std::thread terminal([&] { c.repo.git_run({"commit", "-q", "-m", "the terminal's"}); });
  ASSERT_TRUE(c.holds.wait_held());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // as above
  {
    auto handle = open(c.repo);
    // The terminal's, never touched.
    EXPECT_TRUE(c.repo.exists(".git/HEAD.lock"));
    EXPECT_TRUE(c.repo.exists(".git/refs/heads/main.lock"));
  }
  // The hook lets go once the moment is no longer named: the terminal's commit is made, and
  // the next open takes the dead run's record.
  c.holds.disarm();
  terminal.join();
  EXPECT_EQ(testkit::trimmed(c.repo.git({"log", "-1", "--format=%s"})), "the terminal's");
  EXPECT_EQ(c.judge("after the terminal's commit"), "after");
}

// ---- the stash ----

TEST(GitRunKillProgram, DISABLED_Stashes) {
  const auto test = run_by_test();
  if (!test) GTEST_SKIP() << "run by the git run kill tests";
  ASSERT_TRUE(start_child_watchdog().ok());
  write_between_signs(*test, [](Repository& repo) { return engine().stash_push(repo, "the stash"); });
}

namespace {

constexpr const char* kStashes = "GitRunKillProgram.DISABLED_Stashes";

// Every tracked file edited (a few of them staged), a few deleted, untracked files beside.
struct EditedTree {
  Holds holds;
  TestRepo repo = base_repo("stash-kill", holds);
  std::string before;  // git's status and index, as the edits leave them
  static bool deleted(int i) { return i % 100 == 3; }
  EditedTree() {
    edit();
    before = status_and_index(repo);
  }
  void edit() {
    for (int i = 0; i < kFiles; ++i) {
      if (deleted(i))
        repo.remove(tracked(i));
      else
        repo.write(tracked(i), edit_of(i));
    }
    for (int i = 0; i < kFiles; i += 50) repo.git({"add", tracked(i)});
    for (int i = 0; i < kUntracked; ++i) repo.write(untracked(i), "mine " + std::to_string(i) + "\n");
  }
  void afresh() {
    holds.disarm();
    if (repo.git_run({"rev-parse", "-q", "--verify", "refs/stash"}).code == 0) {
      repo.git({"reset", "-q", "--hard"});
      repo.git({"stash", "pop", "-q", "--index"});
    }
  }
  // After the next open: the edits as they were, or stashed whole with a clean tree. Either way
  // the stash gives every edit back. Answers which ("before" or "after").
  std::string judge(const std::string& when) {
    auto handle = opened_clean(repo, when);
    const bool stashed = repo.git_run({"rev-parse", "-q", "--verify", "refs/stash"}).code == 0;
    if (stashed) {
      EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "") << when;
      EXPECT_EQ(repo.rev("HEAD^{tree}"), testkit::trimmed(repo.git({"write-tree"}))) << when;
      EXPECT_EQ(repo.git_run({"stash", "pop", "-q", "--index"}).code, 0) << when;
    }
    EXPECT_EQ(status_and_index(repo), before) << when;
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i) {
      const bool fine =
          deleted(i) ? !repo.exists(tracked(i)) : repo.exists(tracked(i)) && repo.read(tracked(i)) == edit_of(i);
      if (!fine && ++wrong <= 5) ADD_FAILURE() << tracked(i) << " " << when;
    }
    both_write(repo, handle, when);
    return stashed ? "after" : "before";
  }
};

}  // namespace

// Killed before git starts, and while git puts the files back after storing the entry (held
// in the filter of its 30th file): the entry stands and the tree is part way back, and the
// next open finishes the push, losing no edit.
TEST(GitRunKill, AStashKilledAtEachMomentIsStashedWholeOrNot) {
  EditedTree t;
  t.afresh();
  ASSERT_EQ(kill_at_pause_point(kStashes, t.repo.path().string(), "git-run.recorded"), std::nullopt);
  EXPECT_EQ(t.judge("a kill at git-run.recorded"), "before");

  t.afresh();
  t.holds.arm("smudge");
  const OwnRun ran = run_own_program(kStashes, t.repo.path().string(), [&] { return t.holds.wait_held(); });
  EXPECT_TRUE(ran.killed);
  // Where the kill came: the entry stored, some files put back and others not.
  ASSERT_EQ(t.repo.git_run({"rev-parse", "-q", "--verify", "refs/stash"}).code, 0);
  int back = 0;
  for (int i = 0; i < kFiles; ++i)
    back += !t.deleted(i) && t.repo.exists(tracked(i)) && t.repo.read(tracked(i)) == base_of(i) ? 1 : 0;
  EXPECT_GT(back, 0);
  EXPECT_LT(back, kFiles - kFiles / 100);
  EXPECT_EQ(t.judge("a kill while the files go back"), "after");
}

// Kills at moments a timer picks, spread over the time a whole stash push takes.
TEST(GitRunKill, AStashKilledAtAMomentATimerPicksIsStashedWholeOrNot) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  EditedTree t;
  t.afresh();
  const OwnRun whole = run_own_program(kStashes, t.repo.path().string(), [] { return false; });
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(t.judge("without a kill"), "after");
  t.afresh();
  for (const double fraction : {0.2, 0.5, 0.7, 0.9, 1.1}) {
    const auto delay = std::chrono::milliseconds(static_cast<long long>(fraction * static_cast<double>(whole.ms)));
    t.afresh();
    run_own_program(kStashes, t.repo.path().string(), [&] {
      std::this_thread::sleep_for(delay);
      return true;
    });
    t.judge("a kill at " + std::to_string(delay.count()) + " ms");
  }
}
