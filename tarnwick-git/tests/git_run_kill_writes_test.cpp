// The writes git makes in steps over the working tree, each killed through the program at the
// moments of its steps: before git starts, while git writes the files (held in the filter of
// its 30th file), and while git holds the refs' locks to move HEAD or a stash entry. At the
// next open no lock is left, git's object store is sound, a terminal's git and the program
// both write, and the repository is as before the write or as after it: what git had
// written of a merge into the tree before HEAD moved is put back, a hard reset is finished,
// and a stash's pop that had not dropped its entry is a pop not made, its entry kept.
//
// The program is this test binary run again (the disabled test below): it reads which write
// to make from a file beside the repository, opens the repository, says so, makes the
// write, and says when it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "git_run_kill_kit.h"
#include "helpers.h"
#include "own_test_program.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/recorded_run.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;

namespace {

// The file beside the repository that names the write: its name, then its one argument.
fs::path write_named(const std::string& repo) { return fs::path(repo + ".write"); }

GitResult<Unit> make_write(Repository& handle, const std::string& repo, const std::string& name,
                           const std::string& arg) {
  if (name == "checkout") return engine().checkout_revision(handle, arg);
  if (name == "reset --hard") return engine().reset_head_to(handle, arg, ResetMode::Hard);
  if (name == "merge") return engine().merge_into_head(handle, arg);
  if (name == "pull") return engine().pull_with_merge(handle, "origin", arg);
  if (name == "cherry-pick") return engine().cherry_pick_commits(handle, {arg});
  if (name == "revert") return engine().revert_commit_id(handle, arg);
  if (name == "stash apply") return engine().stash_apply_index(handle, 0);
  if (name == "stash pop") return engine().stash_pop_index(handle, 0);
  if (name == "stash drop") return engine().stash_drop_index(handle, 0);
  if (name == "submodule update") return engine().update_submodules_recursive(handle);
  if (name == "worktree add") {
    // The worktree commands' road: a git of theirs with the engine's record of the run.
    const GitCommand add = GitCommand::in(GitPlace(repo)).args({"worktree", "add", "-q", "-b", "wt", arg});
    auto ran = run_recorded_git(GitPlace(repo), add, GitReach::kWorktrees);
    if (!ran.ok()) return err(ran.error());
    if (!ran->success()) return err(GitError::Message{ran->err});
    return Unit{};
  }
  return err(GitError::Message{"no such write: " + name});
}

TEST(GitRunKillProgram, DISABLED_TreeWrites) {
  const auto test = run_by_test();
  if (!test) GTEST_SKIP() << "run by the git run kill tests";
  ASSERT_TRUE(start_child_watchdog().ok());
  const std::string named = testkit::read_file(write_named(test->repo));
  const auto tab = named.find('\t');
  ASSERT_NE(tab, std::string::npos);
  write_between_signs(*test, [&](Repository& repo) {
    return make_write(repo, test->repo, named.substr(0, tab), named.substr(tab + 1));
  });
}

constexpr const char* kTreeWrites = "GitRunKillProgram.DISABLED_TreeWrites";

// The base of 1,500 files on main, then:
// - "side": every file edited but a few removed, and new files beside (the merge's theirs);
// - main: a commit of its own on the base, so that the merges are true merges;
// - a stash entry on main's commit, with every file edited as on the side and a few staged;
// - "origin", the repository itself, for the pull.
struct TreeWrites {
  Holds holds;
  TestRepo repo = base_repo("tree-writes", holds);
  std::string theirs, ours, stash, worktree;
  static bool removed(int i) { return i % 100 == 7; }
  TreeWrites() {
    repo.git({"checkout", "-q", "-b", "side"});
    for (int i = 0; i < kFiles; ++i) removed(i) ? (void)repo.remove(tracked(i)) : (void)repo.write(tracked(i), edit_of(i));
    for (int i = 0; i < kUntracked; ++i) repo.write(untracked(i), "new on the side " + std::to_string(i) + "\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "theirs"});
    theirs = repo.head();
    repo.git({"checkout", "-q", "main"});
    repo.commit("ours", {{"ours.txt", "ours\n"}});
    ours = repo.head();
    for (int i = 0; i < kFiles; ++i) repo.write(tracked(i), edit_of(i));
    for (int i = 0; i < kFiles; i += 50) repo.git({"add", tracked(i)});
    repo.git({"stash", "push", "-q"});
    stash = repo.rev("refs/stash");
    repo.git({"remote", "add", "origin", repo.path().string()});
    worktree = (repo.path().parent_path() / (repo.path().filename().string() + "-wt")).string();
  }
  // main at `start`, the tree clean, the one stash entry, no worktree beside.
  void afresh(const std::string& start) {
    holds.disarm();
    if (fs::exists(worktree)) repo.git({"worktree", "remove", "--force", worktree});
    repo.git({"worktree", "prune"});
    repo.git_run({"branch", "-D", "wt"});
    repo.git({"checkout", "-q", "-f", "main"});
    repo.git({"reset", "-q", "--hard", start});
    repo.git({"clean", "-q", "-fd"});
    repo.git({"stash", "clear"});
    repo.git({"stash", "store", "-q", "-m", "the entry", stash});
  }
  // Where the repository stands: HEAD (its name, tree and parents), the status and index,
  // the stash entries, the worktrees.
  std::string state() const {
    return repo.git({"rev-parse", "--symbolic-full-name", "HEAD"}) + repo.rev("HEAD^{tree}") + "\n" +
           repo.git({"log", "-1", "--format=%P"}) + status_and_index(repo) +
           repo.git({"stash", "list", "--format=%H"}) + repo.git_run({"rev-parse", "-q", "--verify", "refs/stash"}).out +
           repo.git({"worktree", "list", "--porcelain"});
  }
};

// The first lines of `now` that `then` lacks, to say where two states part.
std::string parted(const std::string& now, const std::string& then) {
  std::string out;
  int shown = 0;
  for (std::string_view line : split_fields(now, '\n'))
    if (then.find(std::string(line)) == std::string::npos && ++shown <= 8) out.append(line).push_back('\n');
  return out;
}

struct Moment {
  const char* pause;  // a pause point of ours, or none
  const char* hold;   // else a moment of git's (Holds)
};
constexpr Moment kBeforeGit{"git-run.recorded", nullptr};
constexpr Moment kWritingFiles{nullptr, "smudge"};
constexpr Moment kMovingRefs{nullptr, "prepared"};

struct Write {
  const char* name;
  std::string start, arg;  // main's commit, the write's argument
  std::vector<Moment> moments;
};

}  // namespace

// Each write, whole once (what "after" is), then killed at each of its moments.
TEST(GitRunKill, WritesInStepsKilledAtEachMomentAreBeforeOrAfter) {
  TreeWrites t;
  const std::vector<Write> writes = {
      {"checkout", t.ours, t.theirs, {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"reset --hard", t.ours, t.theirs, {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"merge", t.ours, "side", {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"pull", t.ours, "side", {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"cherry-pick", t.ours, t.theirs, {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"revert", t.theirs, t.theirs, {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"stash apply", t.ours, "", {kBeforeGit, kWritingFiles}},
      // Held at "prepared", the pop has applied the entry and is dropping it.
      {"stash pop", t.ours, "", {kBeforeGit, kWritingFiles, kMovingRefs}},
      {"stash drop", t.ours, "", {kBeforeGit, kMovingRefs}},
      {"worktree add", t.ours, t.worktree, {kBeforeGit, kWritingFiles}},
  };
  const std::string repo = t.repo.path().string();
  for (const Write& w : writes) {
    testkit::write_file(write_named(repo), std::string(w.name) + "\t" + w.arg);
    t.afresh(w.start);
    const std::string before = t.state();
    ASSERT_TRUE(run_own_program(kTreeWrites, repo, [] { return false; }).done) << w.name;
    const std::string after = t.state();
    ASSERT_NE(before, after) << w.name;
    for (const Moment& m : w.moments) {
      const std::string when = std::string(w.name) + " killed at " + (m.pause ? m.pause : m.hold);
      t.afresh(w.start);
      if (m.pause) {
        ASSERT_EQ(kill_at_pause_point(kTreeWrites, repo, m.pause), std::nullopt) << when;
      } else {
        t.holds.arm(m.hold);
        const OwnRun ran = run_own_program(kTreeWrites, repo, [&] { return t.holds.wait_held(); });
        EXPECT_TRUE(ran.killed) << when;
        t.holds.disarm();
      }
      auto handle = opened_clean(t.repo, when);
      const std::string now = t.state();
      EXPECT_TRUE(now == before || now == after)
          << when << "\nnot before:\n" << parted(now, before) << parted(before, now) << "not after:\n"
          << parted(now, after) << parted(after, now);
      both_write(t.repo, handle, when);
    }
  }
}

// Kills at moments a timer picks, spread over the time a whole write takes.
TEST(GitRunKill, WritesInStepsKilledAtAMomentATimerPicksAreBeforeOrAfter) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  TreeWrites t;
  const std::string repo = t.repo.path().string();
  for (const char* name : {"checkout", "stash pop"}) {
    testkit::write_file(write_named(repo), std::string(name) + "\t" + t.theirs);
    t.afresh(t.ours);
    const std::string before = t.state();
    const OwnRun whole = run_own_program(kTreeWrites, repo, [] { return false; });
    ASSERT_TRUE(whole.done) << name;
    const std::string after = t.state();
    for (const double fraction : {0.3, 0.7}) {
      const auto delay = std::chrono::milliseconds(static_cast<long long>(fraction * static_cast<double>(whole.ms)));
      const std::string when = std::string(name) + " killed at " + std::to_string(delay.count()) + " ms";
      t.afresh(t.ours);
      run_own_program(kTreeWrites, repo, [&] {
        std::this_thread::sleep_for(delay);
        return true;
      });
      auto handle = opened_clean(t.repo, when);
      const std::string now = t.state();
      EXPECT_TRUE(now == before || now == after) << when;
      both_write(t.repo, handle, when);
    }
  }
}

namespace {

// A small repository with a linked worktree and a submodule ("sub", its git folder
// under modules/), each with git folders a run of ours may take locks in.
struct Reaches {
  TestRepo inner = TestRepo::create("reach-inner");
  TestRepo repo = TestRepo::create("reach");
  std::string linked;
  Reaches() {
    inner.commit("inner", {{"i.txt", "inner\n"}});
    repo.commit("outer", {{"o.txt", "outer\n"}});
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
    repo.git({"commit", "-q", "-m", "add sub"});
    linked = (repo.path().parent_path() / (repo.path().filename().string() + "-lw")).string();
    repo.git({"worktree", "add", "-q", "-b", "lw", linked});
  }
  // The lock files a git ended outright leaves, made now, in the repository's git folder.
  void plant(const std::vector<std::string>& locks) const {
    for (const std::string& lock : locks) fs::copy_file(repo.file(".git/index"), repo.file(".git/" + lock));
  }
  std::vector<std::string> left(const std::vector<std::string>& locks) const {
    std::vector<std::string> out;
    for (const std::string& lock : locks)
      if (repo.exists(".git/" + lock)) out.push_back(lock);
    return out;
  }
};

}  // namespace

// A dead run's locks in a linked worktree's own git folder or a submodule's are cleared at
// the next open when the run reached there (a worktree's add; a submodule update; a write
// in the linked worktree, taken up at the main one's open), and only then: a run that did
// not reach a folder leaves its locks alone, as it leaves every lock older than the run.
TEST(GitRunKill, LocksInWorktreeAndSubmoduleFoldersGoForARunThatReachedThem) {
  Reaches r;
  const std::string own = "worktrees/" + fs::path(r.linked).filename().string() + "/";
  const std::vector<std::string> in_worktree = {own + "index.lock", own + "HEAD.lock"};
  const std::vector<std::string> in_module = {"modules/sub/index.lock", "modules/sub/HEAD.lock",
                                              "modules/sub/refs/heads/main.lock"};
  fs::create_directories(r.repo.file(".git/modules/sub/refs/heads"));
  struct Case {
    const char* write;
    bool in_linked;  // the program works in the linked worktree
    std::vector<std::string> cleared, kept;
  };
  const Case cases[] = {
      {"worktree add", false, in_worktree, in_module},
      {"submodule update", false, in_module, in_worktree},
      {"checkout", true, in_worktree, in_module},
  };
  for (const Case& c : cases) {
    const std::string at = c.in_linked ? r.linked : r.repo.path().string();
    testkit::write_file(write_named(at), std::string(c.write) + "\t" + (c.in_linked ? r.repo.head() : r.linked + "-new"));
    ASSERT_EQ(kill_at_pause_point(kTreeWrites, at, "git-run.recorded"), std::nullopt) << c.write;
    r.plant(c.cleared);
    r.plant(c.kept);
    // The open comes later than the locks by a tick of the file system's clock at least.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    { auto handle = open(r.repo); }
    EXPECT_EQ(r.left(c.cleared), std::vector<std::string>{}) << c.write;
    EXPECT_EQ(r.left(c.kept), c.kept) << c.write;
    for (const std::string& lock : c.kept) fs::remove(r.repo.file(".git/" + lock));
    EXPECT_EQ(r.repo.git_run({"-C", r.linked, "add", "o.txt"}).code, 0) << c.write;
    EXPECT_EQ(r.repo.git_run({"-C", "sub", "add", "i.txt"}).code, 0) << c.write;
  }

  // Locks older than the run are someone else's, wherever they are.
  r.plant(in_worktree);
  r.plant(in_module);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the run begins a second later
  testkit::write_file(write_named(r.repo.path().string()), "submodule update\t");
  ASSERT_EQ(kill_at_pause_point(kTreeWrites, r.repo.path().string(), "git-run.recorded"), std::nullopt);
  { auto handle = open(r.repo); }
  EXPECT_EQ(r.left(in_module), in_module);
  EXPECT_EQ(r.left(in_worktree), in_worktree);
}
