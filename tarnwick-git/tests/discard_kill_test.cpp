// A program killed outright in the middle of a large discard loses nothing: the next open of
// the repository finds every file as it was or as HEAD has it, no lock or temporary index of
// the dead program in the way, git's object store sound, and staging works.
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it opens the repository, says so on a pipe, and discards everything
// status lists, as the page's "discard all" does; the test kills it at several moments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"

using namespace tarnwick;
using namespace tarnwick::git;
using namespace tarnwick::git::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kRepoVar = "TARNWICK_DISCARD_KILL_REPO";
constexpr const char* kPipeVar = "TARNWICK_DISCARD_KILL_PIPE";
constexpr int kFiles = 1000, kNew = 250, kDeleted = 50;

std::string tracked(int i) { return "d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt"; }
std::string fresh(int i) { return "d" + std::to_string(i % 20) + "/new" + std::to_string(i) + ".txt"; }
std::string head_of(int i) { return std::string(1500, 'h') + " head of " + std::to_string(i) + "\n"; }
std::string edit_of(int i) { return std::string(1500, 'e') + " edited " + std::to_string(i) + "\n"; }
std::string new_of(int i) { return "new " + std::to_string(i) + "\n"; }

// Modified files, a few deleted ones and new ones, on a clean working tree.
void change(TestRepo& repo) {
  for (int i = 0; i < kFiles; ++i) {
    if (i % (kFiles / kDeleted) == 7)
      repo.remove(tracked(i));
    else
      repo.write(tracked(i), edit_of(i));
  }
  for (int i = 0; i < kNew; ++i) repo.write(fresh(i), new_of(i));
}

std::vector<std::string> left_in_git_folder(const TestRepo& r) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(r.path() / ".git")) {
    const std::string name = e.path().filename().string();
    if (name == "index.lock" || name.rfind("tarnwick-", 0) == 0) left.push_back(name);
  }
  return left;
}

}  // namespace

// The program of the test below; it does nothing unless that test runs it.
TEST(DiscardKillProgram, DISABLED_DiscardsEverything) {
  const char* path = std::getenv(kRepoVar);
  const char* pipe = std::getenv(kPipeVar);
  if (!path || !pipe) GTEST_SKIP() << "run by AKillAtAnyMomentLosesNothing";
  auto handle = engine().open_at(path);
  ASSERT_TRUE(handle.ok());
  auto status = engine().status_entries(*handle);
  ASSERT_TRUE(status.ok());
  Paths all;
  for (const auto& e : *status) all.push_back(e.path);
  const int fd = std::atoi(pipe);
  ASSERT_EQ(::write(fd, "s", 1), 1);
  ASSERT_TRUE(engine().discard_paths(*handle, all).ok());
  ASSERT_EQ(::write(fd, "d", 1), 1);
}

TEST(DiscardKill, AKillAtAnyMomentLosesNothing) {
  auto repo = TestRepo::create();
  testkit::Files files;
  for (int i = 0; i < kFiles; ++i) files.push_back({tracked(i), head_of(i)});
  repo.commit("base", files);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  bool found_left = false;
  for (int delay_ms : {0, 5, 20, 60, 200}) {
    repo.git({"reset", "-q", "--hard"});
    repo.git({"clean", "-fdxq"});
    change(repo);
    repo.git({"status", "--porcelain"});  // a refreshed index, as a user's git leaves it

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string repo_entry = std::string(kRepoVar) + "=" + repo.path().string();
    const std::string pipe_entry = std::string(kPipeVar) + "=" + std::to_string(fds[1]);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(repo_entry.c_str()));
    envp.push_back(const_cast<char*>(pipe_entry.c_str()));
    envp.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      if (quiet >= 0) ::dup2(quiet, 1);
      ::close(fds[0]);
      ::execle(self.c_str(), self.c_str(), "--gtest_filter=DiscardKillProgram.DISABLED_DiscardsEverything",
               "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    if (quiet >= 0) ::close(quiet);
    ::close(fds[1]);
    struct Cleanup {
      pid_t program;
      int fd;
      ~Cleanup() {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        ::close(fd);
      }
    } cleanup{program, fds[0]};
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the program did not start";
    char started = 0;
    ASSERT_EQ(::read(fds[0], &started, 1), 1);
    ASSERT_EQ(started, 's');
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    found_left = found_left || !left_in_git_folder(repo).empty();

    // A new instance: opening the repository puts back what the dead one set aside.
    auto handle = open(repo);
    EXPECT_EQ(left_in_git_folder(repo), std::vector<std::string>{}) << delay_ms << " ms";
    int lost = 0;
    for (int i = 0; i < kFiles; ++i) {
      const bool deleted = i % (kFiles / kDeleted) == 7;
      const std::string p = tracked(i);
      const bool fine = repo.exists(p) ? (repo.read(p) == head_of(i) || (!deleted && repo.read(p) == edit_of(i)))
                                       : deleted;
      if (!fine && ++lost <= 5) ADD_FAILURE() << p << " after a kill at " << delay_ms << " ms";
    }
    for (int i = 0; i < kNew; ++i)
      if (repo.exists(fresh(i)) && repo.read(fresh(i)) != new_of(i) && ++lost <= 5)
        ADD_FAILURE() << fresh(i) << " after a kill at " << delay_ms << " ms";
    EXPECT_EQ(lost, 0) << delay_ms << " ms";
    EXPECT_EQ(repo.git_run({"fsck", "--no-progress"}).code, 0) << delay_ms << " ms";
    // The index takes changes again, and git agrees with what it holds.
    ASSERT_GIT_OK(engine().stage_paths(handle, {tracked(1), tracked(2)}));
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "--", tracked(1)}),
              repo.read(tracked(1)) == head_of(1) ? "" : tracked(1) + "\n");
    EXPECT_EQ(repo.git_run({"add", "--", tracked(3)}).code, 0) << delay_ms << " ms";
  }
  // At least one kill came while the discard was under way.
  EXPECT_TRUE(found_left);
}
