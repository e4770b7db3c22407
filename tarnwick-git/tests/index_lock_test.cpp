// Every change of the index holds git's index.lock from reading the index to putting the new
// one in place: another program's lock makes it wait, then refuse; two of our instances and
// git itself changing one index at once lose nothing that was answered as done.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/ref_update.h"
#include "helpers.h"
#include "own_test_program.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/index_lock.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {


// Sets the wait for the test's length and puts the usual one back.
struct LockWait {
  explicit LockWait(std::chrono::milliseconds wait) : before(index_lock_wait()) { set_index_lock_wait(wait); }
  ~LockWait() { set_index_lock_wait(before); }
  std::chrono::milliseconds before;
};

// The refusal names the lock file another program holds, in the git folder `git_dir`.
std::string locked_text(const std::string& git_dir) {
  return translate("error.index.locked", {{"path", trimmed(git_dir) + "/index.lock"}});
}
std::string main_lock_text(const TestRepo& repo) { return locked_text(repo.git({"rev-parse", "--absolute-git-dir"})); }

// How a lock of ours names its owner: process, its start (field 22 of /proc/<pid>/stat),
// boot and machine.
std::string start_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}
std::string machine_part() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(in, boot);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name = host;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return boot + "." + name;
}
std::string owner_of(pid_t pid) { return std::to_string(pid) + "." + start_of(pid) + "." + machine_part(); }
// A process of this machine that ran and is gone.
std::string gone_owner() {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::this_thread::sleep_for(10ms);
  const std::string owner = owner_of(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return owner;
}
// A process of this machine that ended and that its parent (this test) has not reaped yet:
// a zombie, whose entry in /proc, its start included, stays until it is reaped.
struct Zombie {
  Zombie() : pid(::fork()) {
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(0);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // ended, left unreaped
    owner = owner_of(pid);
  }
  ~Zombie() { ::waitpid(pid, nullptr, 0); }
  pid_t pid;
  std::string owner;
};
std::string lock_of(const std::string& owner) { return "tarnwick index lock " + owner + "\n"; }

TestRepo edited_repo() {
  auto repo = TestRepo::create("locked");
  repo.commit("base", {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}});
  repo.branch("other");
  repo.write("a.txt", "alpha edited\n").write("n.txt", "new\n");
  repo.write("b.txt", "bravo edited\n").git({"add", "b.txt"});
  return repo;
}

}  // namespace

TEST(IndexLock, AnotherHoldersLockMakesEveryIndexChangeWaitThenRefuse) {
  struct Case {
    const char* name;
    std::function<GitResult<Unit>(Repository&)> change;
  } cases[] = {
      {"stage", [](Repository& h) { return engine().stage_paths(h, {"a.txt"}); }},
      {"stage everything", [](Repository& h) { return engine().stage_paths(h, {}); }},
      {"unstage", [](Repository& h) { return engine().unstage_paths(h, {"b.txt"}); }},
      {"discard a tracked file", [](Repository& h) { return engine().discard_paths(h, {"a.txt"}); }},
      // Nothing of the index changes for it, yet what stands on disk is judged under the lock.
      {"discard a new file", [](Repository& h) { return engine().discard_paths(h, {"n.txt"}); }},
      {"switch branch", [](Repository& h) { return engine().switch_branch(h, "other"); }},
  };
  LockWait wait(300ms);
  for (const auto& c : cases) {
    auto repo = edited_repo();
    repo.write(".git/index.lock", "held by another program");
    const auto index_before = repo.git({"ls-files", "-s", "--debug"});
    auto handle = open(repo);
    const auto started = std::chrono::steady_clock::now();
    auto refused = c.change(handle);
    EXPECT_EQ(failure_text(refused), main_lock_text(repo)) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << c.name;
    // Nothing changed, and the other program's lock is still its own.
    EXPECT_EQ(repo.git({"ls-files", "-s", "--debug"}), index_before) << c.name;
    EXPECT_EQ(repo.read(".git/index.lock"), "held by another program") << c.name;
    EXPECT_EQ(repo.read("a.txt"), "alpha edited\n") << c.name;
    EXPECT_EQ(repo.read("n.txt"), "new\n") << c.name;
    EXPECT_EQ(repo.head_target(), "refs/heads/main") << c.name;
  }
}

// A write whose last step fails once the new index is in place puts the earlier index back,
// and the caller hears the failure. Where the earlier one cannot come back (here the step
// leaves a folder in the index's place), the answer says that the new index stays and where
// the earlier one is kept, and that file holds it; either way the lock goes.
TEST(IndexLock, AFailedLastStepPutsTheEarlierIndexBackOrSaysWhereItIsKept) {
  struct Case {
    const char* name;
    bool blocked;  // the index's place taken by a folder before the step fails
  } cases[] = {{"the earlier index comes back", false}, {"the earlier index cannot come back", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = edited_repo();
    const std::string earlier = repo.read(".git/index");
    auto handle = open(repo);
    auto locked = LockedIndex::take(raw(handle));
    ASSERT_TRUE(locked.ok()) << failure_text(locked);
    ASSERT_EQ(git_index_add_bypath(locked->index(), "n.txt"), 0);
    std::string new_index;
    auto written = locked->write(nullptr, [&]() -> Result<Unit, GitError> {
      new_index = repo.read(".git/index");
      if (c.blocked) {
        fs::remove(repo.file(".git/index"));
        fs::create_directory(repo.file(".git/index"));
        repo.write(".git/index/in-the-way", "x");
      }
      return err(GitError::Message{"the step failed"});
    });
    ASSERT_FALSE(written.ok());
    EXPECT_NE(new_index, earlier);
    EXPECT_FALSE(repo.exists(".git/index.lock"));
    if (!c.blocked) {
      EXPECT_EQ(failure_text(written), "the step failed");
      EXPECT_EQ(repo.read(".git/index"), earlier);
      EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
      continue;
    }
    const std::string git_dir = trimmed(repo.git({"rev-parse", "--absolute-git-dir"}));
    const std::string text = failure_text(written);
    EXPECT_NE(text.find("the step failed"), std::string::npos) << text;
    EXPECT_NE(text.find("'" + git_dir + "/index.tarnwick-earlier'"), std::string::npos) << text;
    EXPECT_EQ(repo.read(".git/index.tarnwick-earlier"), earlier);
    // Nothing that a later write would take for left by a kill, and so remove.
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
  }
}

// What a program of ours killed while taking, holding or letting go of the lock leaves in the
// git folder: its marked lock, with or without the file it was linked from, or only that
// file, beside the old index or the new one. The next open clears all of it, so that git
// and our stage work again, and never a lock another program holds.
TEST(IndexLock, WhatAKilledOwnerLeftIsClearedAndNoOneElsesLock) {
  const std::string dead = gone_owner();
  const Zombie zombie;
  const std::string alive = owner_of(::getpid());
  const std::string other_machine = dead.substr(0, dead.rfind('.')) + ".elsewhere";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // in .git, as left
    bool cleared;  // the lock and our files go; else the lock stays and the index refuses
    std::vector<std::string> staying = {};
  } cases[] = {
      {"a marked lock beside the old index", {{"index.lock", lock_of(dead)}}, true},
      {"a marked lock and the file it was linked from",
       {{"index.lock", lock_of(dead)}, {"tarnwick-lock-" + dead + ".0", lock_of(dead)}}, true},
      {"the file of a lock never taken", {{"tarnwick-lock-" + dead + ".4", lock_of(dead)}}, true},
      {"a temporary index and its lock",
       {{"index.lock", lock_of(dead)}, {"tarnwick-index-1-0", "partial"}, {"tarnwick-index-1-0.lock", ""}}, true},
      {"a live program's mark waiting beside a dead one's lock",
       {{"index.lock", lock_of(dead)}, {"tarnwick-lock-" + alive + ".9", lock_of(alive)}}, true,
       {"tarnwick-lock-" + alive + ".9"}},
      {"a marked lock whose owner ended and is not reaped yet", {{"index.lock", lock_of(zombie.owner)}}, true},
      {"a lock of ours whose owner runs", {{"index.lock", lock_of(alive)}}, false},
      {"a lock of ours made on another machine", {{"index.lock", lock_of(other_machine)}}, false},
      {"git's lock, left empty", {{"index.lock", ""}}, false},
      {"git's lock holding a whole new index", {{"index.lock", "<index>"}}, false},
  };
  LockWait wait(100ms);
  for (const auto& c : cases) {
    auto repo = edited_repo();
    // The write of the killed program was done: its new index (a.txt staged) is in place.
    repo.git({"add", "a.txt"});
    const auto index_before = repo.git({"ls-files", "-s"});
    for (const auto& [name, bytes] : c.files)
      repo.write(".git/" + name, bytes == "<index>" ? repo.read(".git/index") : bytes);
    const auto lock_before = repo.exists(".git/index.lock") ? repo.read(".git/index.lock") : "";
    auto handle = open(repo);
    const auto found = left_in_git_folder(repo);
    const std::set<std::string> left(found.begin(), found.end());
    if (c.cleared) {
      EXPECT_EQ(left, std::set<std::string>(c.staying.begin(), c.staying.end())) << c.name;
      EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before) << c.name;
      EXPECT_GIT_OK(engine().stage_paths(handle, {"n.txt"}));
      EXPECT_EQ(repo.git_run({"reset", "-q", "--", "n.txt"}).code, 0) << c.name;
      EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n") << c.name;
    } else {
      EXPECT_TRUE(left.count("index.lock")) << c.name;
      EXPECT_EQ(repo.read(".git/index.lock"), lock_before) << c.name;
      EXPECT_EQ(failure_text(engine().stage_paths(handle, {"n.txt"})), main_lock_text(repo)) << c.name;
      EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before) << c.name;
    }
    EXPECT_EQ(repo.git({"fsck", "--no-progress", "--no-dangling"}), "") << c.name;
  }
}

// HEAD's lock, which a branch switch of ours holds only while HEAD moves, named as the index
// lock is: one whose owner was killed is cleared at the next open and the switch goes; a
// lock of git's, or of an owner of ours that still runs or runs elsewhere, stays, and the
// switch refuses in the interface language, naming it, with nothing changed.
TEST(IndexLock, HeadsLockIsClearedOnlyWhenItsOwnerWasOursAndIsGone) {
  const std::string dead = gone_owner();
  const std::string alive = owner_of(::getpid());
  const std::string other_machine = dead.substr(0, dead.rfind('.')) + ".elsewhere";
  struct Case {
    const char* name;
    std::string lock;
    bool cleared;
  } cases[] = {
      {"a lock of ours whose owner is gone", lock_of(dead), true},
      {"a lock of ours whose owner runs", lock_of(alive), false},
      {"a lock of ours made on another machine", lock_of(other_machine), false},
      {"git's lock, left empty", "", false},
      {"git's lock holding HEAD's new text", "ref: refs/heads/other\n", false},
  };
  for (const auto& c : cases) {
    auto repo = edited_repo();
    repo.write(".git/HEAD.lock", c.lock);
    const auto before = repo.git({"ls-files", "-s"}) + repo.read("a.txt") + repo.git({"status", "--porcelain"});
    auto handle = open(repo);
    EXPECT_EQ(repo.exists(".git/HEAD.lock"), !c.cleared) << c.name;
    auto switched = engine().switch_branch(handle, "other");
    if (c.cleared) {
      EXPECT_GIT_OK(switched);
      EXPECT_EQ(repo.head_target(), "refs/heads/other") << c.name;
      EXPECT_EQ(repo.git_run({"commit", "-q", "--allow-empty", "-m", "after"}).code, 0) << c.name;
    } else {
      EXPECT_EQ(failure_text(switched),
                translate("error.ref.locked", {{"path", trimmed(repo.git({"rev-parse", "--absolute-git-dir"})) +
                                                            "/HEAD.lock"}}))
          << c.name;
      EXPECT_EQ(repo.read(".git/HEAD.lock"), c.lock) << c.name;
      EXPECT_EQ(repo.head_target(), "refs/heads/main") << c.name;
      EXPECT_EQ(repo.git({"ls-files", "-s"}) + repo.read("a.txt") + repo.git({"status", "--porcelain"}), before)
          << c.name;
    }
    EXPECT_FALSE(repo.exists(".git/index.lock")) << c.name;
  }
}

// A dead owner's lock that another of us is clearing at that very moment (it holds the
// right to clear, an flock on the breaker's file) is held as far as this take knows: the
// configuration's change refuses with the locked text, as for a live holder, never with what
// the clearing itself ran into; once the other is done, the next take clears it and goes.
TEST(IndexLock, ADeadOwnersLockAnotherIsClearingIsRefusedAsHeld) {
  const std::string dead = gone_owner();
  auto repo = edited_repo();
  auto handle = open(repo);
  repo.write(".git/config.lock", lock_of(dead));
  const std::string git_dir = trimmed(repo.git({"rev-parse", "--absolute-git-dir"}));
  const int breaker = ::open((git_dir + "/tarnwick-lock-breaker").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(breaker, 0);
  ASSERT_EQ(::flock(breaker, LOCK_EX), 0);
  auto set = [&] {
    return edit_config(raw(handle),
                       [](git_config* config) { return check(git_config_set_string(config, "x.y", "z")); });
  };
  EXPECT_EQ(failure_text(set()), translate("error.config.locked", {{"path", git_dir + "/config.lock"}}));
  EXPECT_EQ(repo.read(".git/config.lock"), lock_of(dead));
  ::close(breaker);
  ::unlink((git_dir + "/tarnwick-lock-breaker").c_str());
  EXPECT_GIT_OK(set());
  EXPECT_EQ(trimmed(repo.git({"config", "x.y"})), "z");
  EXPECT_FALSE(repo.exists(".git/config.lock"));
}

TEST(IndexLock, ALockLetGoWithinTheWaitIsTakenAndNothingIsLeftBehind) {
  LockWait wait(10s);
  auto repo = edited_repo();
  repo.write(".git/index.lock", "");
  auto handle = open(repo);
  std::thread other([&] {
    std::this_thread::sleep_for(200ms);
    fs::remove(repo.file(".git/index.lock"));
  });
  auto staged = engine().stage_paths(handle, {"a.txt", "n.txt"});
  other.join();
  ASSERT_GIT_OK(staged);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nM\tb.txt\nA\tn.txt\n");
  // Only the index itself in the git dir: no lock, no file of ours.
  for (const auto& entry : fs::directory_iterator(repo.file(".git"))) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("index", 0) != 0 || name == "index") << name;
    EXPECT_EQ(name.find("tarnwick"), std::string::npos) << name;
  }
  // The repository handle reads the new index afterwards.
  ASSERT_GIT_OK(engine().unstage_paths(handle, {"n.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-status"}), "M\ta.txt\nM\tb.txt\n");
  EXPECT_EQ(repo.git({"fsck", "--no-progress", "--no-dangling"}), "");
}

TEST(IndexLock, ALinkedWorktreeLocksItsOwnIndex) {
  LockWait wait(200ms);
  auto repo = edited_repo();
  const auto linked = testkit::IsolatedEnv::get().new_folder("linked") / "wt";
  repo.git({"worktree", "add", "-q", linked.string(), "other"});
  testkit::write_file(linked / "a.txt", "linked edit\n");
  const auto linked_git_dir = trimmed(testkit::git(linked, {"rev-parse", "--absolute-git-dir"}));
  auto handle = engine().open_at(linked.string());
  ASSERT_GIT_OK(handle);

  // The main worktree's lock is no matter to the linked one's index ...
  repo.write(".git/index.lock", "");
  ASSERT_GIT_OK(engine().stage_paths(*handle, {"a.txt"}));
  EXPECT_EQ(testkit::git(linked, {"diff", "--cached", "--name-only"}), "a.txt\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
  fs::remove(repo.file(".git/index.lock"));

  // ... its own lock is.
  testkit::write_file(fs::path(linked_git_dir) / "index.lock", "");
  EXPECT_EQ(failure_text(engine().unstage_paths(*handle, {"a.txt"})), locked_text(linked_git_dir));
  EXPECT_EQ(testkit::git(linked, {"diff", "--cached", "--name-only"}), "a.txt\n");
}

TEST(IndexLock, TwoInstancesAndGitChangingOneIndexAtOnceLoseNothingAnsweredAsDone) {
  constexpr int kEach = 30;
  constexpr int kTries = 200;
  LockWait wait(1000ms);
  auto repo = TestRepo::create("shared");
  repo.commit("base", {{"base.txt", "base\n"}});
  for (int i = 0; i < kEach; ++i)
    for (const char* who : {"a", "b", "g"}) repo.write(std::string(who) + std::to_string(i) + ".txt", who);

  struct Tally {
    std::set<std::string> staged, unstaged;
    int refusals = 0;
    std::string failure;
  };
  // One of our instances: its own repository handle, staging its files one call at a time;
  // instance b also unstages every odd file again once it is staged.
  const std::string locked = main_lock_text(repo);
  auto instance = [&](const std::string& who, Tally& tally) {
    auto opened = engine().open_at(repo.path().string());
    if (!opened.ok()) {
      tally.failure = "open failed";
      return;
    }
    Repository handle = std::move(opened).value();
    auto retried = [&](const std::function<GitResult<Unit>()>& call) {
      for (int attempt = 0; attempt < kTries; ++attempt) {
        auto r = call();
        if (r.ok()) return true;
        if (failure_text(r) != locked) {
          tally.failure = failure_text(r);
          return false;
        }
        ++tally.refusals;
      }
      return false;
    };
    for (int i = 0; i < kEach && tally.failure.empty(); ++i) {
      const std::string path = who + std::to_string(i) + ".txt";
      if (retried([&] { return engine().stage_paths(handle, {path}); })) tally.staged.insert(path);
      if (who == "b" && i % 2 == 1 && retried([&] { return engine().unstage_paths(handle, {path}); }))
        tally.unstaged.insert(path);
    }
  };
  Tally a, b, g;
  std::thread first([&] { instance("a", a); });
  std::thread second([&] { instance("b", b); });
  // git itself, in the same moments: a run that finds the index locked fails and is retried.
  std::thread third([&] {
    for (int i = 0; i < kEach; ++i) {
      const std::string path = "g" + std::to_string(i) + ".txt";
      for (int attempt = 0; attempt < kTries; ++attempt) {
        if (repo.git_run({"add", "--", path}).code == 0) {
          g.staged.insert(path);
          break;
        }
        ++g.refusals;
        std::this_thread::sleep_for(2ms);
      }
    }
  });
  first.join();
  second.join();
  third.join();
  ASSERT_EQ(a.failure, "");
  ASSERT_EQ(b.failure, "");

  std::set<std::string> in_index;
  for (const auto& line : lines(repo.git({"ls-files"}))) in_index.insert(line);
  for (const Tally* t : {&a, &b, &g}) {
    EXPECT_EQ(t->staged.size(), static_cast<std::size_t>(kEach));
    for (const auto& path : t->staged)
      EXPECT_EQ(in_index.count(path), t->unstaged.count(path) ? 0u : 1u) << path;
  }
  EXPECT_EQ(b.unstaged.size(), static_cast<std::size_t>(kEach / 2));
  EXPECT_EQ(in_index.size(), static_cast<std::size_t>(1 + 3 * kEach - kEach / 2));
  EXPECT_FALSE(repo.exists(".git/index.lock"));
}

TEST(IndexLock, AResolutionRefusedByAHeldLockLeavesTheFileAndTheConflict) {
  struct Case {
    const char* name;
    std::function<GitResult<Unit>(Repository&)> resolve;
  } cases[] = {
      {"with content", [](Repository& h) { return engine().resolve_with_content(h, "a.txt", std::string("mine\n")); }},
      {"by deletion", [](Repository& h) { return engine().resolve_with_content(h, "a.txt", std::nullopt); }},
      {"incoming side", [](Repository& h) { return engine().resolve_with_side(h, "a.txt", true); }},
      {"from the working tree", [](Repository& h) { return engine().resolve_from_worktree(h, "a.txt"); }},
  };
  LockWait wait(100ms);
  for (const auto& c : cases) {
    auto repo = TestRepo::create("conflicted");
    repo.fork({.base = {{"a.txt", "1\n2\n3\n"}}, .side = {{"a.txt", "1\nside\n3\n"}}, .main = {{"a.txt", "1\nmain\n3\n"}}});
    repo.git_run({"merge", "--no-edit", "side"});
    const auto conflict = repo.git({"ls-files", "-u"});
    const auto on_disk = repo.read("a.txt");
    ASSERT_NE(conflict, "");
    repo.write(".git/index.lock", "");
    auto handle = open(repo);
    EXPECT_EQ(failure_text(c.resolve(handle)), main_lock_text(repo)) << c.name;
    EXPECT_EQ(repo.git({"ls-files", "-u"}), conflict) << c.name;
    EXPECT_EQ(repo.read("a.txt"), on_disk) << c.name;
    fs::remove(repo.file(".git/index.lock"));
    ASSERT_GIT_OK(c.resolve(handle));
    EXPECT_EQ(repo.git({"ls-files", "-u"}), "") << c.name;
  }
}

namespace {

constexpr const char* kRaceRepoVar = "TARNWICK_LOCK_RACE_REPO";
constexpr const char* kRaceTallyVar = "TARNWICK_LOCK_RACE_TALLY";
constexpr const char* kRaceDeadVar = "TARNWICK_LOCK_RACE_DEAD";
constexpr int kRaceTakes = 300;

// The count in the tally's file, written at a fixed width.
long read_count(int fd) {
  char buf[32] = {};
  if (::pread(fd, buf, sizeof buf - 1, 0) <= 0) return -1;
  return std::atol(buf);
}
void write_count(int fd, long n) {
  char buf[32];
  const int len = std::snprintf(buf, sizeof buf, "%020ld\n", n);
  (void)::pwrite(fd, buf, static_cast<std::size_t>(len), 0);
}

}  // namespace

// The program of the test below, one per contender; it does nothing unless that test runs
// it. It takes the index lock again and again, and while it holds it, it marks that it
// does (a file only one can create) and adds one to the count in a file, by a read and a
// write a moment later, as a writer of the index reads and writes. Once it has let the
// lock go, a lock of an owner gone takes its place (as if it had been killed holding it)
// whenever no other has taken the lock yet.
TEST(IndexLockRaceProgram, DISABLED_TakesTheLockTimeAfterTime) {
  const char* path = std::getenv(kRaceRepoVar);
  const char* tally = std::getenv(kRaceTallyVar);
  const char* dead = std::getenv(kRaceDeadVar);
  if (!path || !tally || !dead) GTEST_SKIP() << "run by ContendersForADeadOwnersLockHoldItOneAtATime";
  const fs::path plant = fs::path(tally) / ("plant-" + std::to_string(::getpid()));
  const std::string lock = std::string(path) + "/.git/index.lock";
  set_index_lock_wait(std::chrono::minutes(5));
  auto handle = engine().open_at(path);
  ASSERT_TRUE(handle.ok());
  const std::string held = std::string(tally) + "/held";
  const int counter = ::open((std::string(tally) + "/counter").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(counter, 0);
  for (int i = 0; i < kRaceTakes; ++i) {
    {
      auto locked = LockedIndex::take(raw(*handle));
      ASSERT_TRUE(locked.ok()) << failure_text(locked);
      const int mark = ::open(held.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(mark, 0) << "another held the lock at the same time";
      const long n = read_count(counter);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      write_count(counter, n + 1);
      if (mark >= 0) {
        ::close(mark);
        ::unlink(held.c_str());
      }
    }  // the lock goes
    testkit::write_file(plant, lock_of(dead));
    if (::link(plant.c_str(), lock.c_str()) == 0) std::ofstream(fs::path(tally) / "planted", std::ios::app) << "p\n";
    fs::remove(plant);
  }
  ::close(counter);
}

// Several programs of ours take the lock again and again while locks of an owner that has
// ended keep turning up in its place (as a program killed while holding it leaves them;
// each contender leaves one as it lets the lock go, and more come between the takes):
// each such lock is cleared by one of them, and no two of them ever hold the lock at once,
// however the clearing and the taking interleave. There are more of them than the machine
// has cores, so that one is often paused between its look at a lock and what it does next.
TEST(IndexLock, ContendersForADeadOwnersLockHoldItOneAtATime) {
  constexpr int kContenders = 24;
  auto repo = TestRepo::create("race");
  repo.commit("base", {{"a.txt", "a\n"}});
  const fs::path tally = testkit::IsolatedEnv::get().new_folder("tally");
  {
    const int fd = ::open((tally / "counter").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    write_count(fd, 0);
    ::close(fd);
  }
  const std::string dead = gone_owner();
  const fs::path lock = repo.file(".git/index.lock");

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string repo_entry = std::string(kRaceRepoVar) + "=" + repo.path().string();
  const std::string tally_entry = std::string(kRaceTallyVar) + "=" + tally.string();
  const std::string dead_entry = std::string(kRaceDeadVar) + "=" + dead;
  std::vector<char*> envp = environment_for_own_program();
  envp.push_back(const_cast<char*>(repo_entry.c_str()));
  envp.push_back(const_cast<char*>(tally_entry.c_str()));
  envp.push_back(const_cast<char*>(dead_entry.c_str()));
  envp.push_back(nullptr);
  std::vector<pid_t> contenders;
  for (int c = 0; c < kContenders; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 1);
      ::execle(self.c_str(), self.c_str(), "--gtest_filter=IndexLockRaceProgram.DISABLED_TakesTheLockTimeAfterTime",
               "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    contenders.push_back(pid);
  }
  // Meanwhile, whenever the lock is free, a lock of the owner gone appears in its place,
  // made as ours are (its text first, then linked as the lock).
  std::atomic<bool> done{false};
  std::atomic<int> planted{0};
  std::thread planter([&] {
    const fs::path temp = repo.file(".git/planted-lock");
    while (!done) {
      testkit::write_file(temp, lock_of(dead));
      if (::link(temp.c_str(), lock.c_str()) == 0) ++planted;
      fs::remove(temp);
      std::this_thread::sleep_for(1ms);
    }
  });
  int failed = 0;
  for (pid_t pid : contenders) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  done = true;
  planter.join();
  EXPECT_EQ(failed, 0) << "contenders that found another holder, or failed";
  const std::size_t left_by_contenders =
      fs::exists(tally / "planted") ? lines(testkit::read_file(tally / "planted")).size() : 0;
  EXPECT_GT(left_by_contenders + static_cast<std::size_t>(planted.load()), 0u) << "no dead owner's lock turned up";
  const int fd = ::open((tally / "counter").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_count(fd), static_cast<long>(kContenders) * kRaceTakes) << "counts lost to two holders at once";
  ::close(fd);
  // A planted lock left at the end is cleared by the next open, and nothing else of ours stays.
  open(repo);
  EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{});
}
