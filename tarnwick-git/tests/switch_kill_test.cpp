// A program killed outright in the middle of a branch switch leaves no repository stuck:
// the next open finds the switch either undone (HEAD, the index and every file on the old
// branch, the branch it was making gone) or finished, the user's carried edits and untracked
// files as they were either way, no lock or record of the dead program left, git's object
// store sound, and git's status that of the state it is in.
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it opens the repository, says so on a pipe, switches to the
// remote-tracking branch origin/other (making the local branch "other"), and says when it is
// done; the test kills it at moments spread over the time a whole switch takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// main and other (kept as origin/other alone) differ in every file but the shared ones.
TestRepo two_branches() {
  auto repo = TestRepo::create("switch-kill");
  testkit::Files files;
  for (int i = 0; i < kChanged; ++i) files.push_back({changed(i), main_of(i)});
  for (int i = 0; i < kDropped; ++i) files.push_back({dropped(i), main_of(i)});
  for (int i = 0; i < kCarried; ++i) files.push_back({carried(i), "shared " + std::to_string(i) + "\n"});
  repo.commit("main", files);
  repo.git({"checkout", "-q", "-b", "other"});
  repo.git({"rm", "-q", "-r", "old"});
  files.clear();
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
  auto handle = engine().open_at(test->repo);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(test->say('s'));
  ASSERT_GIT_OK(engine().switch_branch(*handle, "origin/other"));
  ASSERT_TRUE(test->say('d'));
}

namespace {

// Runs the program on `repo`; once it has begun, `until` (given the program's pid) decides
// when it is killed, or it runs to its end when `until` answers false. Answers how long it
// ran after it began, in milliseconds, and whether it said it was done.
struct Ran {
  long long ms = 0;
  bool done = false;
};
Ran run_program(const TestRepo& repo, const std::function<bool(pid_t)>& until) {
  Ran out;
  OwnTestProgram program("SwitchKillProgram.DISABLED_Switches", repo.path().string());
  if (program.next(std::chrono::seconds(120)) != std::optional<char>('s'))
    throw std::runtime_error("the program did not begin");
  const auto begun = std::chrono::steady_clock::now();
  if (until(program.pid()))
    program.kill_and_reap();
  else
    program.reap();
  out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
  out.done = program.next(std::chrono::milliseconds(0)) == std::optional<char>('d');
  return out;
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

}  // namespace

TEST(SwitchKill, AKillAtAnyMomentLeavesTheSwitchUndoneOrDoneAndNothingStuck) {
  auto repo = two_branches();
  // How long a whole switch takes here, so that the kills spread over it.
  afresh(repo);
  const Ran whole = run_program(repo, [](pid_t) { return false; });
  ASSERT_TRUE(whole.done);
  judge(repo, "without a kill");

  // Kills at moments spread over that time; on a loaded machine a switch may take longer or
  // shorter than the one measured, so until three kills have come mid-switch (a record of
  // the dead program's left for the open), more follow, earlier and later.
  std::vector<double> fractions = {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95};
  int mid_switch = 0, kills = 0;
  for (std::size_t k = 0; k < fractions.size(); ++k) {
    const long long delay_ms = static_cast<long long>(fractions[k] * static_cast<double>(whole.ms));
    afresh(repo);
    const Ran ran = run_program(repo, [&](pid_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      return true;
    });
    ++kills;
    const bool left = fs::exists(repo.file(".git/tarnwick-aside"));
    mid_switch += left ? 1 : 0;
    const std::string when = "a kill at " + std::to_string(delay_ms) + " ms" + (ran.done ? ", after the end" : "");
    judge(repo, when);
    if (k + 1 == fractions.size() && mid_switch < 3 && kills < 40) {
      fractions.push_back(fractions[k % 7] * 0.5);
      fractions.push_back(fractions[(k + 3) % 7] * 1.5);
    }
  }
  EXPECT_GE(mid_switch, 3) << "kills that came mid-switch, of " << kills;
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
  const Ran ran = run_program(repo, [&](pid_t) {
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
