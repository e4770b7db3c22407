#pragma once
// One disabled test of this test binary run as a program of its own, so that a test can kill
// it at a moment of its choosing: the program tells how far it got by writing single bytes to
// a pipe whose end it finds in its environment, and its standard output goes nowhere. Asked
// to, the engine in it stops at one of its pause points (engine/foundation/pause_point.h,
// answered by pause_points.cpp) and says so on the same pipe ('p'), so that the kill lands
// exactly there.
//
// The program's side: run_by_test() gives the repository it works on and the pipe's end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helpers.h"

namespace tarnwick::git::test {

// What the program finds in its environment when a test started it: the repository to
// work on and the pipe's end.
inline constexpr const char* kProgramRepoVar = "TARNWICK_TEST_PROGRAM_REPO";
inline constexpr const char* kProgramPipeVar = "TARNWICK_TEST_PROGRAM_PIPE";
// The pause point where the engine in it is to stop, and the pipe's end it says so on
// (pause_points.cpp).
inline constexpr const char* kPauseAtVar = "TARNWICK_TEST_PAUSE_AT";
inline constexpr const char* kPauseFdVar = "TARNWICK_TEST_PAUSE_FD";

struct RunByTest {
  std::string repo;
  int pipe = -1;
  bool say(char c) const { return ::write(pipe, &c, 1) == 1; }
};
// None when no test started this program (then the disabled test skips).
inline std::optional<RunByTest> run_by_test() {
  const char* repo = std::getenv(kProgramRepoVar);
  const char* pipe = std::getenv(kProgramPipeVar);
  if (!repo || !pipe) return std::nullopt;
  return RunByTest{repo, std::atoi(pipe)};
}

// The program's write between its two signs to the test: 's' once the repository is open and
// the write begins, 'd' once `write(handle)` answered ok. The test kills it between them.
template <class Write>
void write_between_signs(const RunByTest& test, Write&& write) {
  auto handle = engine().open_at(test.repo);
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(test.say('s'));
  ASSERT_GIT_OK(write(*handle));
  ASSERT_TRUE(test.say('d'));
}

// Kills at moments a timer picks land where chance puts them: the kills at the engine's pause
// points cover every step, so such a sweep runs only when asked (TARNWICK_TIMED_KILLS=1), for
// a change to the write machinery that a pause point may not see.
inline constexpr const char* kTimedKillsVar = "TARNWICK_TIMED_KILLS";
inline bool timed_kills_asked() {
  const char* asked = std::getenv(kTimedKillsVar);
  return asked && std::string_view(asked) == "1";
}

// This process's environment for a program it starts from its own binary, less the shard of a
// sharded run: the program's one test would fall in another shard and it would run nothing.
inline std::vector<char*> environment_for_own_program() {
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GTEST_TOTAL_SHARDS=", 0) != 0 && std::string_view(*e).rfind("GTEST_SHARD_", 0) != 0)
      envp.push_back(*e);
  return envp;
}

class OwnTestProgram {
 public:
  // Starts `test` ("Suite.DISABLED_Name") on the repository at `repo`, with `pause_at` (a
  // pause point's name, or empty for none) where the engine is to stop.
  OwnTestProgram(const std::string& test, const std::string& repo, const std::string& pause_at = {}) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fd_ = fds[0];
    std::vector<std::string> entries = {std::string(kProgramRepoVar) + "=" + repo,
                                        std::string(kProgramPipeVar) + "=" + std::to_string(fds[1])};
    if (!pause_at.empty()) {
      entries.push_back(std::string(kPauseAtVar) + "=" + pause_at);
      entries.push_back(std::string(kPauseFdVar) + "=" + std::to_string(fds[1]));
    }
    std::vector<char*> envp = environment_for_own_program();
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string filter = "--gtest_filter=" + test;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (quiet >= 0) ::dup2(quiet, 1);
      ::close(fds[0]);
      ::execle(self.c_str(), self.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
               static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    if (quiet >= 0) ::close(quiet);
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fd_);
      throw std::runtime_error("fork failed");
    }
    pid_ = pid;
  }
  // However the test ends, the program goes with it.
  ~OwnTestProgram() {
    kill_and_reap();
    ::close(fd_);
  }
  OwnTestProgram(const OwnTestProgram&) = delete;
  OwnTestProgram& operator=(const OwnTestProgram&) = delete;

  pid_t pid() const { return pid_; }

  // The next byte the program writes, waiting up to `limit`; none when nothing came by then
  // or the program has ended without writing it.
  std::optional<char> next(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char said = 0;
    if (::read(fd_, &said, 1) != 1) return std::nullopt;
    return said;
  }

  // Kills the program and waits until it is gone; false when it was gone already or either
  // step failed. Never a pid of 0 or below: that would signal a whole group, or every process.
  bool kill_and_reap() {
    if (pid_ <= 0) return false;
    const bool killed = ::kill(pid_, SIGKILL) == 0;
    const bool reaped = ::waitpid(pid_, nullptr, 0) == pid_;
    pid_ = 0;
    return killed && reaped;
  }

  // Waits for the program's end; its wait status, none when it cannot be had.
  std::optional<int> reap() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = 0;
    if (!reaped) return std::nullopt;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

// How a run of the program went (run_own_program): how long it ran after it had begun, in
// milliseconds; whether it said it was done ('d'); whether it was killed, or else exited 0.
struct OwnRun {
  long long ms = 0;
  bool done = false;
  bool killed = false;
  bool exited_ok = false;
};

// Starts `test` on the repository at `repo` and waits until it has begun (it says 's'); then
// `kill_now` (which may wait as it likes) decides whether it is killed, else it runs to its
// end. Throws when the program never begins.
inline OwnRun run_own_program(const std::string& test, const std::string& repo,
                              const std::function<bool()>& kill_now) {
  OwnTestProgram program(test, repo);
  if (program.next(std::chrono::minutes(2)) != std::optional<char>('s'))
    throw std::runtime_error("the program did not begin");
  const auto begun = std::chrono::steady_clock::now();
  OwnRun out;
  if (kill_now()) {
    out.killed = program.kill_and_reap();
  } else {
    const std::optional<int> status = program.reap();
    out.exited_ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
  // What it said before its end is still in the pipe.
  out.done = program.next(std::chrono::milliseconds(0)) == std::optional<char>('d');
  return out;
}

// Starts `test` on the repository at `repo` with the engine to stop at the pause point `at`,
// waits until the program has begun (it says 's') and has stopped there ('p'), and kills it
// there. Answers what went wrong instead, if anything: a program that ends without reaching
// the point says so here, never by a timer. The limits only keep a hung program from holding
// the test for good.
inline std::optional<std::string> kill_at_pause_point(const std::string& test, const std::string& repo,
                                                      const std::string& at) {
  OwnTestProgram program(test, repo, at);
  if (program.next(std::chrono::minutes(2)) != std::optional<char>('s')) return "the program did not begin";
  const std::optional<char> said = program.next(std::chrono::minutes(10));
  if (said != std::optional<char>('p'))
    return "the program did not stop at " + at + (said ? std::string(", it said '") + *said + "'" : std::string());
  if (!program.kill_and_reap()) return "the program could not be killed at " + at;
  return std::nullopt;
}

}  // namespace tarnwick::git::test
