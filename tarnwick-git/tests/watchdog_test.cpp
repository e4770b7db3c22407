// A program killed outright while its network runs hang leaves nothing of them behind: the
// watchdog ends what git started too (its remote helpers, ssh, a proxy command's shell).
//
// The program is this test binary run again in a mode of its own (the disabled test below,
// asked for by name): it starts the watchdog as the program does, then network runs through
// the engine's runner against a server that never answers, and waits to be killed. Every
// process of those runs carries a mark in its environment, by which the test finds them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_test_program.h"
#include "tarnwick/base/process.h"
#include "tarnwick/git/runner.h"

using namespace tarnwick;
using namespace tarnwick::git;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kMarkVar = "TARNWICK_WATCHDOG_TEST_MARK";
constexpr const char* kPortVar = "TARNWICK_WATCHDOG_TEST_PORT";

// A port on 127.0.0.1 whose connections complete (the kernel holds them in the queue of a
// listener that never accepts) and then hear nothing.
struct SilentPort {
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// The running processes (zombies left out) whose environment holds `mark`, with their names.
std::vector<std::pair<pid_t, std::string>> marked(const std::string& mark) {
  std::vector<std::pair<pid_t, std::string>> found;
  const std::string entry = std::string(kMarkVar) + "=" + mark;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env_file(dir.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(env_file)), std::istreambuf_iterator<char>());
    std::istringstream vars(env);
    bool has = false;
    for (std::string var; std::getline(vars, var, '\0');) has = has || var == entry;
    if (!has) continue;
    std::ifstream stat_file(dir.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
      continue;
    found.emplace_back(static_cast<pid_t>(std::stol(name)), stat.substr(open + 1, close - open - 1));
  }
  return found;
}

std::size_t count_named(const std::vector<std::pair<pid_t, std::string>>& processes, const std::string& name) {
  std::size_t n = 0;
  for (const auto& [pid, comm] : processes) n += comm == name;
  return n;
}

std::string listed(const std::vector<std::pair<pid_t, std::string>>& processes) {
  std::string out;
  for (const auto& [pid, comm] : processes) out += " " + comm + "(" + std::to_string(pid) + ")";
  return out;
}

}  // namespace

// The program of the test below; it does nothing unless that test runs it.
TEST(WatchdogProgram, DISABLED_RunsUntilKilled) {
  const char* port = std::getenv(kPortVar);
  if (!port || !std::getenv(kMarkVar)) GTEST_SKIP() << "run by ASilentServerLeavesNothingOfAKilledProgramsRuns";
  ASSERT_TRUE(start_child_watchdog().ok());
  const std::string host = std::string("127.0.0.1:") + port;
  const std::string ssh = "core.sshCommand=ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no";
  const std::vector<std::vector<std::string>> runs = {
      {"ls-remote", "http://" + host + "/r.git"},
      {"-c", ssh, "ls-remote", "ssh://git@" + host + "/r.git"},
      // A proxy command whose shell never answers.
      {"-c", ssh + " -o \"ProxyCommand=sh -c 'sleep 600; exit 0'\"", "ls-remote", "ssh://git@" + host + "/r.git"},
  };
  for (const auto& run : runs)
    std::thread([run] { (void)run_git_command(GitCommand::without_folder().network().args(run)); }).detach();
  for (;;) ::pause();
}

TEST(Watchdog, ASilentServerLeavesNothingOfAKilledProgramsRuns) {
  SilentPort server;
  const std::string mark = std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string mark_entry = std::string(kMarkVar) + "=" + mark;
  const std::string port_entry = std::string(kPortVar) + "=" + std::to_string(server.port);
  // Everything the child needs is made before the fork: it only execs.
  std::vector<char*> envp = test::environment_for_own_program();
  envp.push_back(const_cast<char*>(mark_entry.c_str()));
  envp.push_back(const_cast<char*>(port_entry.c_str()));
  envp.push_back(nullptr);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // its own test report is not ours
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    if (quiet >= 0) ::dup2(quiet, 1);
    ::execle(self.c_str(), self.c_str(), "--gtest_filter=WatchdogProgram.DISABLED_RunsUntilKilled",
             "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  if (quiet >= 0) ::close(quiet);
  // Whatever fails below, nothing of the program is left.
  struct Cleanup {
    pid_t program;
    std::string mark;
    ~Cleanup() {
      ::kill(program, SIGKILL);
      ::waitpid(program, nullptr, 0);
      for (const auto& [pid, name] : marked(mark)) ::kill(pid, SIGKILL);
    }
  } cleanup{program, mark};

  // Every run reaches its peer: the HTTP helper, both ssh and the proxy command's shell.
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::pair<pid_t, std::string>> running;
  auto all_started = [&] {
    running = marked(mark);
    return count_named(running, "git-remote-http") >= 1 && count_named(running, "ssh") >= 2 &&
           count_named(running, "sleep") >= 1 && count_named(running, "tarnwick-watch") == 1;
  };
  while (!all_started() && std::chrono::steady_clock::now() < ready_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(all_started()) << "running:" << listed(running);

  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  // The watchdog asks them to end, waits a second at most and kills what is left.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::pair<pid_t, std::string>> left = marked(mark);
  while (!left.empty() && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = marked(mark);
  }
  EXPECT_TRUE(left.empty()) << "left behind:" << listed(left);
}
