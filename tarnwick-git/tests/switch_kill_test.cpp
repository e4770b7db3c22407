// A program killed outright in the middle of a branch switch leaves no repository stuck:
// the next open finds the switch either undone (HEAD, the index and every file on the old
// branch, the branch it was making gone) or finished, the user's carried edits and untracked
// files as they were either way, no lock or record of the dead program left, git's object
// store sound, and git's status that of the state it is in.
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it opens the repository, says so on a pipe, switches to the
// remote-tracking branch origin/other (making the local branch "other"), and says when it is
// done; the test kills it where the switch is stopped at one of its pause points, and at
// moments spread over the time a whole switch takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "own_test_program.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

namespace {

constexpr int kChanged = 1500, kDropped = 40, kAdded = 60, kCarried = 50, kUntracked = 20;

std::string changed(int i) { return "d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt"; }
std::string dropped(int i) { return "old/g" + std::to_string(i) + ".txt"; }
std::string added(int i) { return "new" + std::to_string(i % 5) + "/n" + std::to_string(i) + ".txt"; }
std::string carried(int i) { return "d" + std::to_string(i % 30) + "/shared" + std::to_string(i) + ".txt"; }
std::string untracked(int i) { return "d" + std::to_string(i % 30) + "/mine" + std::to_string(i) + ".txt"; }
std::string main_of(int i) { return std::string(600, 'm') + " main " + std::to_string(i) + "\n"; }
std::string other_of(int i) { return std::string(600, 'o') + " other " + std::to_string(i) + "\n"; }
std::string edit_of(int i) { return "carried edit " + std::to_string(i) + "\n"; }

// Who writes the target's files: the switch itself, straight from the object store, or
// libgit2's checkout, which writes every file when the switch changes an attribute file.
enum class Writer { kSwitch, kLibgit2 };
constexpr const char* kAttributes = ".gitattributes";
std::string attributes_of(const char* branch) { return std::string("# no filters on ") + branch + "\n"; }

// main and other (kept as origin/other alone) differ in every file but the shared ones (and,
// for libgit2's checkout, in their attribute file, which sets nothing).
TestRepo two_branches(Writer writer = Writer::kSwitch) {
  auto repo = TestRepo::create("switch-kill");
  testkit::Files files;
  if (writer == Writer::kLibgit2) files.push_back({kAttributes, attributes_of("main")});
  for (int i = 0; i < kChanged; ++i) files.push_back({changed(i), main_of(i)});
  for (int i = 0; i < kDropped; ++i) files.push_back({dropped(i), main_of(i)});
  for (int i = 0; i < kCarried; ++i) files.push_back({carried(i), "shared " + std::to_string(i) + "\n"});
  repo.commit("main", files);
  repo.git({"checkout", "-q", "-b", "other"});
  repo.git({"rm", "-q", "-r", "old"});
  files.clear();
  if (writer == Writer::kLibgit2) files.push_back({kAttributes, attributes_of("other")});
  for (int i = 0; i < kChanged; ++i) files.push_back({changed(i), other_of(i)});
  for (int i = 0; i < kAdded; ++i) files.push_back({added(i), other_of(i)});
  repo.commit("other", files);
  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "add", "origin", repo.path().string()});
  repo.git({"update-ref", "refs/remotes/origin/other", "other"});
  repo.git({"branch", "-q", "-D", "other"});
  return repo;
}

// Back on main, clean, then the user's carried edits and untracked files.
void afresh(TestRepo& repo) {
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git_run({"branch", "-q", "-D", "other"});
  repo.git({"clean", "-fdxq"});
  for (int i = 0; i < kCarried; ++i) repo.write(carried(i), edit_of(i));
  for (int i = 0; i < kUntracked; ++i) repo.write(untracked(i), "untracked " + std::to_string(i) + "\n");
  repo.git({"status", "--porcelain"});  // a refreshed index, as a user's git leaves it
}

// git's status of either state: the carried edits and the untracked files, nothing else.
std::string expected_status() {
  std::vector<std::string> rows;
  for (int i = 0; i < kCarried; ++i) rows.push_back(" M " + carried(i));
  for (int i = 0; i < kUntracked; ++i) rows.push_back("?? " + untracked(i));
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

}  // namespace

// The program of the tests below; it does nothing unless they run it.
TEST(SwitchKillProgram, DISABLED_Switches) {
  const auto test = run_by_test();
  if (!test) GTEST_SKIP() << "run by the switch kill tests";
  write_between_signs(*test, [](Repository& repo) { return engine().switch_branch(repo, "origin/other"); });
}

namespace {

constexpr const char* kProgram = "SwitchKillProgram.DISABLED_Switches";

// Runs the program on `repo`; once it has begun, `kill_now` decides whether it is killed,
// else it runs to its end.
OwnRun run_program(const TestRepo& repo, const std::function<bool()>& kill_now) {
  return run_own_program(kProgram, repo.path().string(), kill_now);
}

bool branch_exists(const TestRepo& repo, const std::string& name) {
  return repo.git_run({"show-ref", "--verify", "-q", "refs/heads/" + name}).code == 0;
}

// The lock files a switch can leave: HEAD's, the index's, the new branch's.
std::vector<std::string> locks_left(const TestRepo& repo) {
  std::vector<std::string> out;
  for (const std::string l : {".git/HEAD.lock", ".git/index.lock", ".git/refs/heads/other.lock", ".git/config.lock"})
    if (repo.exists(l)) out.push_back(l);
  return out;
}

// After the next open: the switch wholly undone or wholly done, nothing of the user's lost.
// Answers which ("old" or "switched"), with a failure for anything else.
std::string judge(TestRepo& repo, const std::string& when) {
  auto handle = open(repo);  // which finishes or undoes what the kill left
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << when;
  EXPECT_EQ(locks_left(repo), std::vector<std::string>{}) << when;
  const bool switched = repo.head_target() == "refs/heads/other";
  if (!switched) {
    EXPECT_EQ(repo.head_target(), "refs/heads/main") << when;
  }
  EXPECT_EQ(branch_exists(repo, "other"), switched) << when;
  int wrong = 0;
  auto expect = [&](const std::string& path, const std::optional<std::string>& content) {
    const bool fine = content ? repo.exists(path) && repo.read(path) == *content : !repo.exists(path);
    if (!fine && ++wrong <= 5) ADD_FAILURE() << path << " " << when << (switched ? " (switched)" : " (old)");
  };
  for (int i = 0; i < kChanged; ++i) expect(changed(i), switched ? other_of(i) : main_of(i));
  for (int i = 0; i < kDropped; ++i) expect(dropped(i), switched ? std::nullopt : std::optional(main_of(i)));
  for (int i = 0; i < kAdded; ++i) expect(added(i), switched ? std::optional(other_of(i)) : std::nullopt);
  for (int i = 0; i < kCarried; ++i) expect(carried(i), edit_of(i));
  for (int i = 0; i < kUntracked; ++i) expect(untracked(i), "untracked " + std::to_string(i) + "\n");
  if (repo.git_run({"cat-file", "-e", "main:" + std::string(kAttributes)}).code == 0)
    expect(kAttributes, attributes_of(switched ? "other" : "main"));
  EXPECT_EQ(wrong, 0) << when;
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), expected_status()) << when;
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << when;
  if (switched) {
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "other@{upstream}"}), "origin/other\n") << when;
  }
  // And the repository takes the next switch.
  EXPECT_GIT_OK(engine().switch_branch(handle, switched ? "main" : "origin/other"));
  return switched ? "switched" : "old";
}

// How many of the target's files stand, of those the switch writes: the changed files as the
// target has them, the files it adds, and its attribute file (libgit2 writes that first).
int targets_written(const TestRepo& repo) {
  int n = repo.exists(kAttributes) && repo.read(kAttributes) == attributes_of("other") ? 1 : 0;
  for (int i = 0; i < kChanged; ++i) n += repo.exists(changed(i)) && repo.read(changed(i)) == other_of(i) ? 1 : 0;
  for (int i = 0; i < kAdded; ++i) n += repo.exists(added(i)) ? 1 : 0;
  return n;
}

}  // namespace

// The switch stopped at each of its moments and killed there: the next open undoes it while
// the new index is not in place, and finishes it (HEAD moves) once it is; either way nothing
// of the user's is lost and nothing is left. Both writers of the target's files are cut in
// the middle: the switch's own after its first file, libgit2's checkout after its first.
TEST(SwitchKill, AKillAtAnyMomentLeavesTheSwitchUndoneOrDoneAndNothingStuck) {
  struct Moment {
    std::string at;
    const char* outcome;  // as judge() answers it
  };
  const std::vector<Moment> around = {
      {"switch.recorded", "old"},             // the record written, nothing moved yet
      {"switch.set-aside", "old"},            // every file in the way moved aside
      {"", "old"},                            // the writer's own moment, below: some files written
      {"switch.checked-out", "old"},          // every file written and noted
      {"switch.branch-made", "old"},          // the branch made, tracking origin/other
      {"switch.new-index-beside", "old"},     // the new index written beside the index, HEAD locked
      {"switch.index-noted", "old"},          // its checksum in the record, not yet in place
      {"switch.index-in-place", "switched"},  // the new index in place, HEAD not yet moved
      {"switch.head-moved", "switched"},      // HEAD moved, the index lock not yet gone
      {"switch.done", "switched"},            // every lock gone, the record not yet
  };
  struct Case {
    Writer writer;
    const char* writes;  // the pause point after the first file written
  };
  const Case cases[] = {{Writer::kSwitch, "switch.file-landed"}, {Writer::kLibgit2, "switch.checkout-file-noted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    auto repo = two_branches(c.writer);
    for (Moment m : around) {
      if (m.at.empty()) m.at = c.writes;
      SCOPED_TRACE(m.at);
      afresh(repo);
      ASSERT_EQ(kill_at_pause_point(kProgram, repo.path().string(), m.at), std::nullopt);
      // The kill came where it was meant to: the record stands, and only at the writer's
      // moment are some of the target's files written, not all.
      EXPECT_NE(left_in_git_folder(repo), std::vector<std::string>{});
      if (m.at == c.writes) {
        const int written = targets_written(repo);
        EXPECT_GT(written, 0);
        EXPECT_LT(written, kChanged + kAdded + (c.writer == Writer::kLibgit2 ? 1 : 0));
      }
      EXPECT_EQ(judge(repo, "a kill at " + m.at), m.outcome);
    }
  }
}

// Kills at moments a timer picks, spread over the time a whole switch takes: these land
// where no pause point stops the switch (in the middle of one file's write, of libgit2's
// writing of the new index, before the switch has begun or after its end). Where each lands
// is chance, so only what holds wherever it lands is asserted.
TEST(SwitchKill, AKillAtAMomentATimerPicksLeavesTheSwitchUndoneOrDone) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  auto repo = two_branches();
  afresh(repo);
  const OwnRun whole = run_program(repo, [] { return false; });
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(judge(repo, "without a kill"), "switched");
  for (const double fraction : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95, 1.2}) {
    const long long delay_ms = static_cast<long long>(fraction * static_cast<double>(whole.ms));
    afresh(repo);
    const OwnRun ran = run_program(repo, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      return true;
    });
    judge(repo, "a kill at " + std::to_string(delay_ms) + " ms" + (ran.done ? ", after the end" : ""));
  }
}

// Killed while it holds HEAD's lock (made to wait there on HEAD's reflog, a named pipe nobody
// reads), the switch is undone at the next open and HEAD's lock, which names the dead
// program, goes; git commits again.
TEST(SwitchKill, AKillWhileHeadsLockIsHeldLeavesNoLock) {
  auto repo = two_branches();
  afresh(repo);
  const std::string log = repo.file(".git/logs/HEAD").string();
  const std::string reflog = repo.read(".git/logs/HEAD");
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  const OwnRun ran = run_program(repo, [&] {
    for (int i = 0; i < 6000 && !repo.exists(".git/HEAD.lock"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  });
  EXPECT_FALSE(ran.done);
  ASSERT_TRUE(repo.exists(".git/HEAD.lock"));
  fs::remove(log);
  repo.write(".git/logs/HEAD", reflog);
  EXPECT_EQ(judge(repo, "a kill holding HEAD's lock"), "old");
  repo.git({"checkout", "-q", "main"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "after"});
}

namespace {

// git-lfs's files, which only libgit2's checkout writes (their filter changes them), on two
// branches: main's contents and other's (kept as origin/other alone), every file on both.
constexpr int kLfsFiles = 24;
std::string lfs_file(int i) { return "media/m" + std::to_string(i) + ".bin"; }
std::string lfs_of(const char* branch, int i) {
  std::string s(20'000 + 37 * i, '\0');
  unsigned x = static_cast<unsigned>(i) * 2654435761u + (branch[0] == 'm' ? 1u : 2u);
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TestRepo lfs_branches() {
  auto repo = TestRepo::create("switch-kill-lfs");
  repo.git({"lfs", "track", "*.bin"});
  for (int i = 0; i < kLfsFiles; ++i) repo.write(lfs_file(i), lfs_of("main", i));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "main"});
  repo.git({"checkout", "-q", "-b", "other"});
  for (int i = 0; i < kLfsFiles; ++i) repo.write(lfs_file(i), lfs_of("other", i));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "other"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "add", "origin", repo.path().string()});
  repo.git({"update-ref", "refs/remotes/origin/other", "other"});
  repo.git({"branch", "-q", "-D", "other"});
  return repo;
}

void lfs_afresh(TestRepo& repo) {
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git_run({"branch", "-q", "-D", "other"});
  repo.git({"clean", "-fdxq"});
  repo.git({"status", "--porcelain"});
}

// After the next open: every file main's or every file other's, as git's status agrees, no
// file of ours in the working tree, nothing left; git and the program write again.
std::string lfs_judge(TestRepo& repo, const std::string& when) {
  auto handle = open(repo);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << when;
  EXPECT_EQ(locks_left(repo), std::vector<std::string>{}) << when;
  const bool switched = repo.head_target() == "refs/heads/other";
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "") << when;
  int wrong = 0;
  for (int i = 0; i < kLfsFiles; ++i)
    if ((!repo.exists(lfs_file(i)) || repo.read(lfs_file(i)) != lfs_of(switched ? "other" : "main", i)) &&
        ++wrong <= 3)
      ADD_FAILURE() << lfs_file(i) << " " << when;
  EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << when;
  repo.write("media/next.bin", "next\n");
  EXPECT_EQ(repo.git_run({"add", "media/next.bin"}).code, 0) << when;
  const auto unstaged = engine().unstage_paths(handle, {"media/next.bin"});
  EXPECT_TRUE(unstaged.ok()) << when << ": " << failure_text(unstaged);
  repo.remove("media/next.bin");
  return switched ? "switched" : "old";
}

}  // namespace

// In a git-lfs repository, killed just after libgit2 has written a file through its filter
// and before the switch has noted it: the next open tells the file as the switch's own (its
// clean filter makes the target's blob of it) and undoes the switch, leaving no file of its
// own beside it.
TEST(SwitchKill, AKillInAGitLfsRepositoryLeavesNoStrayFile) {
  UserConfig user;
  testkit::git(testkit::IsolatedEnv::get().home(), {"lfs", "install", "--skip-repo"});
  auto repo = lfs_branches();
  lfs_afresh(repo);
  ASSERT_EQ(kill_at_pause_point(kProgram, repo.path().string(), "switch.checkout-file-written"), std::nullopt);
  int written = 0;
  for (int i = 0; i < kLfsFiles; ++i)
    written += repo.exists(lfs_file(i)) && repo.read(lfs_file(i)) == lfs_of("other", i) ? 1 : 0;
  EXPECT_EQ(written, 1);  // the kill came where it was meant to
  EXPECT_EQ(lfs_judge(repo, "a kill between a filtered file's write and its note"), "old");
}

// The same at moments a timer picks.
TEST(SwitchKill, AKillInAGitLfsRepositoryAtAMomentATimerPicksLeavesNoStrayFile) {
  if (!timed_kills_asked()) GTEST_SKIP() << "runs with " << kTimedKillsVar << "=1";
  UserConfig user;
  testkit::git(testkit::IsolatedEnv::get().home(), {"lfs", "install", "--skip-repo"});
  auto repo = lfs_branches();
  lfs_afresh(repo);
  const OwnRun whole = run_program(repo, [] { return false; });
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(lfs_judge(repo, "without a kill"), "switched");
  for (const double fraction : {0.2, 0.4, 0.6, 0.8}) {
    const long long delay_ms = static_cast<long long>(fraction * static_cast<double>(whole.ms));
    lfs_afresh(repo);
    run_program(repo, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      return true;
    });
    lfs_judge(repo, "a kill at " + std::to_string(delay_ms) + " ms");
  }
}
