// The session table and its locks, on real repositories; the lock tests hold an engine
// operation at a gate to see which work may run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "fixture.h"
#include "tarnwick/core/app_state_inner.h"
#include "tarnwick/git/lock_yield.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests how opened repositories are keyed in the session table and which work on them may overlap.
// Worker threads go through the state's locks and park at a gate, inside the engine or in a job of
// the test's own, while the test thread watches atomic counters and flags to see who got in. A
// gate must be opened before its threads are joined, or the join sits out the gate's time limit.
// Identity of the shared op_lock pointer shows which keys belong to one repository.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot miss the wake-up between testing it and
  // going to sleep. Nothing closes the gate again: later waits return at once.
  void open() {
    std::lock_guard lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false when the limit passes, so a gate that is never opened delays a thread by 20
  // seconds instead of hanging the run.
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// status_entries waits at the gate while counting who is inside; a flag makes it fail by
// throwing, as a fault inside an operation would.
class GateEngine : public git::DefaultGitEngine {
 public:
  // The throw comes before any counting, so a fault leaves the counters as they were.
  git::GitResult<std::vector<git::StatusEntry>> status_entries(git::Repository& repo) override {
    if (throw_inside) throw std::runtime_error("fault inside the engine");
    int now = ++inside;
    int seen = max_inside.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: with now 1 and seen 0, if
    // another thread stores 2 first, seen becomes 2 and the loop ends with the 2 kept.
    while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
    }
    // Counts arrivals and never goes down. It is raised after max_inside, so a test that sees
    // entered at 2 finds the maximum already updated.
    ++entered;
    gate.wait();
    // Leaves the count before the real status runs, so max_inside speaks of threads together at
    // the gate only.
    --inside;
    return DefaultGitEngine::status_entries(repo);
  }
  Gate gate;
  std::atomic<int> inside{0}, max_inside{0}, entered{0};
  std::atomic<bool> throw_inside{false};
};

struct Fixture : ::testing::Test {
  AppStateInner state;
  // Does not own the engine: state does, and the pointer is renewed by each use_gate_engine call.
  GateEngine* gate_engine = nullptr;

  // Swaps only the engine, so sessions opened earlier keep their keys. Call it while no thread is
  // working in the engine before it.
  void use_gate_engine() {
    auto e = std::make_unique<GateEngine>();
    gate_engine = e.get();
    state.engine = std::move(e);
  }
  std::string open(const std::string& path) { return open_session(state, path); }
  Result<std::size_t, AppError> status_count(const std::string& key) {
    auto r = state.with_repo(key, [](git::GitEngine& e, git::Repository& repo) { return e.status_entries(repo); });
    if (!r.ok()) return err(std::move(r).error());
    return r->size();
  }
  // For keys known to be open, as the result is not checked. The shared pointer keeps a session
  // alive after the table has replaced it.
  std::shared_ptr<RepoSession> get(const std::string& key) { return state.session(key).value(); }
  std::size_t table_size() {
    return state.repositories.with([](auto& t) { return t.size(); });
  }
};

// The commit gives worktree add a HEAD to branch from, and dir/b.txt provides a subfolder to open
// from.
TestRepo make_repo(const std::string& hint = "repo") {
  auto repo = TestRepo::create(hint);
  repo.commit("base", {{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}});
  return repo;
}

}  // namespace

TEST_F(Fixture, KeysAreLibgit2sWorkingFolderOrTheBarePathAsGiven) {
  auto repo = make_repo();
  EXPECT_EQ(open((repo.path() / "dir").string()), repo.root());
  EXPECT_EQ(open((repo.path() / ".git").string()), repo.root());
  EXPECT_EQ(open(repo.path().string()), repo.root());
  EXPECT_EQ(table_size(), 1u);

  auto bare = repo.bare_clone();
  const std::string typed = bare.path().string() + "/";
  // With no working folder to name it, a bare repository is keyed by the typed text, trailing
  // slash included.
  EXPECT_EQ(open(typed), typed);
  const std::string inside = (bare.path() / "refs").string();
  EXPECT_EQ(open(inside), inside);
  // One key for the working tree plus two spellings of the bare repository, which still share one
  // op_lock.
  EXPECT_EQ(table_size(), 3u);
  EXPECT_EQ(get(typed)->op_lock, get(inside)->op_lock);
  EXPECT_NE(get(typed)->op_lock, get(repo.root())->op_lock);
  EXPECT_FALSE(get(typed)->workdir);

  // Unknown keys, compared byte for byte; a bare repository has no working folder.
  for (std::string unknown : {std::string("nope"), repo.path().string(), typed + "/"}) {
    // Lookup does not normalise as opening does: repo.path() was accepted by open above, yet is
    // not itself a key.
    auto r = state.session(unknown);
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().as<AppError::NotOpen>());
    EXPECT_EQ(r.error().as<AppError::NotOpen>()->id, unknown);
  }
  EXPECT_EQ(state.session_workdir(repo.root()).value(), repo.root());
  // The bare session is in the table, but asking for its folder gives the same NotOpen error as an
  // unknown key.
  auto bare_wd = state.session_workdir(typed);
  ASSERT_FALSE(bare_wd.ok());
  EXPECT_EQ(bare_wd.error().as<AppError::NotOpen>()->id, typed);
}

TEST_F(Fixture, ALinkedWorktreeSharesItsRepositorysOpLock) {
  auto repo = make_repo();
  auto wt = IsolatedEnv::get().new_folder("wt") / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  auto main_key = open(repo.root());
  auto wt_key = open(wt.string());
  EXPECT_EQ(wt_key, fs::canonical(wt).string() + "/");
  EXPECT_NE(main_key, wt_key);
  EXPECT_EQ(get(main_key)->op_lock, get(wt_key)->op_lock);
  EXPECT_EQ(get(main_key)->common_dir, get(wt_key)->common_dir);
}

TEST_F(Fixture, OpeningAgainReplacesTheSessionWhileOlderWorkFinishesOnTheOldOne) {
  auto repo = make_repo();
  auto key = open(repo.root());
  auto old_session = get(key);
  EXPECT_EQ(open(repo.root()), key);
  auto new_session = get(key);
  EXPECT_NE(old_session, new_session);
  EXPECT_EQ(old_session->op_lock, new_session->op_lock);
  EXPECT_EQ(table_size(), 1u);
  // The old handle still works for whoever holds it.
  auto old_status = old_session->repo.with([&](git::Repository& r) { return state.engine->status_entries(r); });
  EXPECT_TRUE(old_status.ok());
}

TEST_F(Fixture, WorkOnOneRepositoryOrItsWorktreeSerialisesWhileOtherRepositoriesOverlap) {
  use_gate_engine();
  auto repo = make_repo();
  auto wt = IsolatedEnv::get().new_folder("wt") / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  auto other = make_repo("other");
  const std::string key = open(repo.root()), wt_key = open(wt.string()), other_key = open(other.root());

  struct Pair {
    std::string first, second;
    bool overlap;
  } pairs[] = {{key, key, false}, {key, wt_key, false}, {key, other_key, true}};
  for (const auto& p : pairs) {
    // A fresh engine for each pair brings a closed gate and counters at zero.
    use_gate_engine();
    std::thread a([&] { EXPECT_TRUE(status_count(p.first).ok()); });
    // The second thread starts only once the first is known to be inside, so the order of the pair
    // is fixed.
    ASSERT_TRUE(eventually([&] { return gate_engine->entered == 1; }, 20s));
    std::thread b([&] { EXPECT_TRUE(status_count(p.second).ok()); });
    if (p.overlap) {
      EXPECT_TRUE(eventually([&] { return gate_engine->entered == 2; }, 20s)) << p.second;
    } else {
      // That something does not happen cannot be waited for, so the second thread gets 200 ms in
      // which to enter wrongly.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(gate_engine->entered, 1) << p.second;
    }
    gate_engine->gate.open();
    a.join();
    b.join();
    EXPECT_EQ(gate_engine->max_inside, p.overlap ? 2 : 1) << p.second;
  }
}

// A change that lets its locks go while a slow run of its goes on (a push waiting on its
// server) lets the reads of the repository and its worktrees in, and holds every other
// change until it ends; a read that does the same lets changes in too.
TEST_F(Fixture, AChangeWaitingOutsideItsLocksLetsReadsInAndHoldsOtherChanges) {
  auto repo = make_repo();
  auto wt = IsolatedEnv::get().new_folder("wt") / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  const std::string key = open(repo.root()), wt_key = open(wt.string());
  auto read = [&](const std::string& k) {
    return state.with_read(k, [](git::GitEngine& e, git::Repository& r) { return e.status_entries(r); }).ok();
  };
  for (bool slow_is_a_change : {true, false}) {
    Gate gate;
    std::atomic<bool> waiting{false}, changed{false};
    auto slow = [&](git::GitEngine&, git::Repository&) -> git::GitResult<Unit> {
      // The flag is set inside the callback, so once the test sees it, the locks have already been
      // let go.
      git::outside_locks([&] {
        waiting = true;
        gate.wait();
      });
      return Unit{};
    };
    std::thread holder([&] {
      if (slow_is_a_change)
        EXPECT_TRUE(state.with_repo(key, slow).ok());
      else
        EXPECT_TRUE(state.with_read(key, slow).ok());
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }, 20s));
    // The change goes through the worktree's key, so the hold is shown to reach across sessions of
    // one repository.
    std::thread change([&] {
      EXPECT_TRUE(state
                      .with_repo(wt_key,
                                 [&](git::GitEngine&, git::Repository&) -> git::GitResult<Unit> {
                                   changed = true;
                                   return Unit{};
                                 })
                      .ok());
    });
    EXPECT_TRUE(read(key));
    EXPECT_TRUE(read(wt_key));
    if (slow_is_a_change) {
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(changed) << "a change ran while another one was under way";
    } else {
      EXPECT_TRUE(eventually([&] { return changed.load(); }, 20s));
    }
    gate.open();
    holder.join();
    change.join();
    // Checked after the joins: a change that was held back must still have run, not been dropped.
    EXPECT_TRUE(changed);
  }
}

TEST_F(Fixture, AFaultWhileHoldingTheLocksPoisonsThemForEverySessionSharingThem) {
  auto repo = make_repo();
  auto wt = IsolatedEnv::get().new_folder("wt") / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  auto other = make_repo("other");
  use_gate_engine();
  // Opened beforehand because status_count runs on the test's own thread here, with nobody else to
  // open the gate.
  gate_engine->gate.open();
  const std::string key = open(repo.root()), wt_key = open(wt.string()), other_key = open(other.root());

  gate_engine->throw_inside = true;
  EXPECT_THROW(status_count(key), std::runtime_error);
  // With the engine working again, the errors that follow can only come from the poisoned locks.
  gate_engine->throw_inside = false;
  EXPECT_THROW(status_count(key), PoisonError);
  EXPECT_THROW(status_count(wt_key), PoisonError);
  // Opening again inherits the poisoned op_lock; other repositories are unaffected.
  EXPECT_EQ(open(repo.root()), key);
  EXPECT_THROW(status_count(key), PoisonError);
  EXPECT_TRUE(status_count(other_key).ok());
}

TEST_F(Fixture, UnknownKeysFailBeforeAnyLockAndEngineErrorsBecomeGitErrors) {
  auto r = state.current_branch("never opened");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().as<AppError::NotOpen>()->id, "never opened");
  auto bare = make_repo().bare_clone();
  auto key = open(bare.path().string());
  // The key is open, so the failure comes from the engine, which has no working tree to list, and
  // arrives wrapped as a GitError.
  auto status = status_count(key);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().as<GitError>());
}

TEST_F(Fixture, FoldersThatAreNotUtf8AreRefused) {
  auto parent = IsolatedEnv::get().new_folder("enc");
  // The byte 0xFF occurs nowhere in valid UTF-8. The hex escape ends before the n, which is not a
  // hex digit.
  const fs::path bad = parent / "bad\xFFname";
  // A linked worktree at a clean path whose repository is not, and a git folder at a clean
  // path whose working tree is not.
  auto main_repo = TestRepo::init(bad / "main");
  main_repo.commit("base", {{"a.txt", "a\n"}});
  main_repo.git({"worktree", "add", "-q", "-b", "side", (parent / "clean-wt").string()});
  git::testkit::git(parent, {"init", "-q", "--separate-git-dir=" + (parent / "sep.git").string(),
                             (bad / "tree").string()});
  // Ties the separate git folder back to its working tree, so opening sep.git directly leads to
  // the badly named path.
  git::testkit::git(parent, {"--git-dir=" + (parent / "sep.git").string(), "config", "core.worktree",
                             (bad / "tree").string()});
  for (const fs::path& clean : {parent / "clean-wt", parent / "sep.git"}) {
    // Opening the handle succeeds. The refusal has to come from open_repository, which must leave
    // no entry in the table.
    auto handle = state.engine->open_at(clean.string());
    ASSERT_TRUE(handle.ok()) << clean;
    auto key = state.open_repository(std::move(handle).value(), clean.string());
    ASSERT_FALSE(key.ok()) << clean;
    const GitError* g = key.error().as<GitError>();
    ASSERT_TRUE(g && g->as<GitError::PathEncoding>()) << clean;
  }
  EXPECT_EQ(table_size(), 0u);
}
