// A read whose git runs long lets the repository's other commands in meanwhile: a blame held
// inside git (the test's own git stands still until told to go on) does not keep a stage of
// the same repository waiting, and still answers what git blames once it goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "fixture.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/core/app_state_inner.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::core::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every "git blame" the program starts says it began, then waits until the test lets it go.
class HeldBlame {
 public:
  HeldBlame() : dir_(IsolatedEnv::get().new_folder("held-blame")) {
    GitShim::get().fake("for a in \"$@\"; do\n"
                        "  if [ \"$a\" = blame ]; then\n"
                        "    touch '" + (dir_ / "started").string() + "'\n"
                        "    while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.05; done\n"
                        "    break\n"
                        "  fi\n"
                        "done\n"
                        "exec \"$TARNWICK_REAL_GIT\" \"$@\"\n");
  }
  ~HeldBlame() {
    let_go();
    GitShim::get().unfake();
  }
  bool started() const { return fs::exists(dir_ / "started"); }
  void let_go() { write_file(dir_ / "go", ""); }

 private:
  fs::path dir_;
};

// A blame of the session `key` that `read` runs on a thread of its own while git holds it;
// let go and waited for at the end.
struct BlameHeldInGit {
  template <class Read>
  BlameHeldInGit(const std::string& key, Read read)
      : blame(err(AppError::NotOpen{key})), reader([this, read] {
          blame = read();
          blamed = true;
        }) {}
  ~BlameHeldInGit() {
    held.let_go();
    if (reader.joinable()) reader.join();
  }

  HeldBlame held;
  std::atomic<bool> blamed{false};
  Result<std::vector<git::BlameLine>, AppError> blame;
  std::thread reader;
};

}  // namespace

TEST(SlowReads, AStageGoesThroughWhileABlameOfTheSameRepositoryIsHeldInGit) {
  auto repo = TestRepo::create("slow-read");
  repo.commit("one", {{"a.txt", "1\n"}, {"b.txt", "x\n"}});
  repo.commit("two", {{"b.txt", "x\ny\n"}});
  AppStateInner state;
  const std::string key = open_session(state, repo.root());

  BlameHeldInGit read(key, [&] {
    return state.with_read(key, [](git::GitEngine& e, git::Repository& r) {
      return e.blame_file_at_revision(r, "b.txt", "HEAD");
    });
  });
  auto& held = read.held;
  auto& blamed = read.blamed;
  auto& blame = read.blame;
  ASSERT_TRUE(eventually([&] { return held.started(); }, 60s));

  repo.write("a.txt", "2\n");
  std::atomic<bool> staged{false};
  std::thread writer([&] {
    auto r = state.with_repo(key, [](git::GitEngine& e, git::Repository& h) { return e.stage_paths(h, {"a.txt"}); });
    EXPECT_TRUE(r.ok());
    staged = true;
  });
  EXPECT_TRUE(eventually([&] { return staged.load(); }, 60s)) << "the stage waited behind the blame";
  EXPECT_FALSE(blamed.load());
  held.let_go();
  writer.join();
  read.reader.join();

  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n");
  ASSERT_TRUE(blame.ok());
  ASSERT_EQ(blame->size(), 2u);
  EXPECT_EQ((*blame)[0].oid, repo.rev("HEAD~1"));
  EXPECT_EQ((*blame)[1].oid, repo.rev("HEAD"));
}

TEST(SlowReads, ABlameThePageGivesUpEndsItsGitAndFailsInOurWords) {
  auto repo = TestRepo::create("given-up-read");
  repo.commit("one", {{"b.txt", "x\n"}});
  AppStateInner state;
  const std::string key = open_session(state, repo.root());

  BlameHeldInGit read(key, [&] {
    return state.with_stoppable_read(key, "blame", [](git::GitEngine& e, git::Repository& r) {
      return e.blame_file_at_revision(r, "b.txt", "HEAD");
    });
  });
  auto& held = read.held;
  auto& blamed = read.blamed;
  auto& blame = read.blame;
  ASSERT_TRUE(eventually([&] { return held.started(); }, 60s));
  state.stop_reads(key, "other");  // another kind is left alone
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(blamed.load());
  state.stop_reads(key, "blame");
  // git never goes on: only the stop can end the read.
  EXPECT_TRUE(eventually([&] { return blamed.load(); }, 60s)) << "the blame ran on";
  if (!blamed) held.let_go();
  read.reader.join();
  ASSERT_FALSE(blame.ok());
  const auto* git_error = blame.error().as<GitError>();
  ASSERT_NE(git_error, nullptr);
  EXPECT_EQ(git::error_text(*git_error), translate("error.git.cancelled"));

  // The next read of the kind is not touched by the stop before it.
  held.let_go();
  auto again = state.with_stoppable_read(key, "blame", [](git::GitEngine& e, git::Repository& r) {
    return e.blame_file_at_revision(r, "b.txt", "HEAD");
  });
  EXPECT_TRUE(again.ok());
}

// A blame of a named pipe at a tracked path answers at once, as git refuses such a file,
// and the status of the same repository answers beside it and after it: no read waits for
// a writer to come to the pipe.
TEST(SlowReads, ANamedPipeAtATrackedPathHoldsNeitherBlameNorStatus) {
  auto repo = TestRepo::create("pipe-read");
  repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  const fs::path pipe = fs::path(repo.root()) / "a.txt";
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  AppStateInner state;
  const std::string key = open_session(state, repo.root());

  std::atomic<bool> blamed{false}, listed{false};
  Result<std::vector<git::BlameLine>, AppError> blame = err(AppError::NotOpen{key});
  Result<std::vector<git::StatusEntry>, AppError> status = err(AppError::NotOpen{key});
  std::thread reader([&] {
    blame = state.with_stoppable_read(
        key, "blame", [](git::GitEngine& e, git::Repository& r) { return e.blame_worktree_file(r, "a.txt"); });
    blamed = true;
  });
  std::thread lister([&] {
    status = state.with_repo(key, [](git::GitEngine& e, git::Repository& r) { return e.status_entries(r); });
    listed = true;
  });
  const bool answered = eventually([&] { return blamed.load() && listed.load(); }, 60s);
  EXPECT_TRUE(answered) << "a read waited on the pipe";
  if (!answered) {
    // A writer that comes and goes lets a read waiting in the pipe's open go on.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  lister.join();
  ASSERT_FALSE(blame.ok());
  const auto* git_error = blame.error().as<GitError>();
  ASSERT_NE(git_error, nullptr);
  EXPECT_EQ(git::error_text(*git_error), translate("error.blame.notAFile", {{"path", "a.txt"}}));
  ASSERT_TRUE(status.ok());
  auto after = state.with_repo(key, [](git::GitEngine& e, git::Repository& r) { return e.status_entries(r); });
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value(), status.value());
}

// A stop that comes after the read was asked for but before its job runs ends it too.
TEST(SlowReads, AStopBeforeTheReadRunsEndsIt) {
  auto repo = TestRepo::create("stopped-early");
  repo.commit("one", {{"b.txt", "x\n"}});
  AppStateInner state;
  const std::string key = open_session(state, repo.root());
  const auto blame = [](git::GitEngine& e, git::Repository& r) { return e.blame_file_at_revision(r, "b.txt", "HEAD"); };

  auto asked = state.stoppable_read(key, "blame");
  ASSERT_NE(asked, nullptr);
  state.stop_reads(key, "blame");
  auto stopped = state.with_stoppable_read(key, asked, blame);
  ASSERT_FALSE(stopped.ok());
  const auto* git_error = stopped.error().as<GitError>();
  ASSERT_NE(git_error, nullptr);
  EXPECT_EQ(git::error_text(*git_error), translate("error.git.cancelled"));

  // A read asked for after the stop is not touched by it.
  auto later = state.stoppable_read(key, "blame");
  EXPECT_TRUE(state.with_stoppable_read(key, later, blame).ok());
}
