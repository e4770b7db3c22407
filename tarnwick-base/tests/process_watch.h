#pragma once
// Watching processes from a test: whether one still runs, a bounded wait for one to end,
// and the id a test's script wrote into a file.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::watch {

// Whether a process runs (a zombie counts as ended: it only waits for whoever adopted it).
inline bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The state follows the name, which is in parentheses and may hold spaces.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether it has ended by the end of `limit`, looked at every 10 ms.
inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running(pid) && std::chrono::steady_clock::now() < until) ::usleep(10000);
  return !running(pid);
}

// A running child of `parent` whose name (as /proc gives it) is `name`; 0 when there is none.
inline pid_t child_named(pid_t parent, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name)
      return static_cast<pid_t>(std::stol(line.substr(0, open)));
  }
  return 0;
}

// The process id written into `file`, 0 when it holds none.
inline pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

}  // namespace tarnwick::watch
