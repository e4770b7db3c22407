/*
 * Takes a snapshot of the process table from /proc and answers questions about process groups and
 * running gits from it. Working folders are not in the snapshot: git_runs_in reads each one live,
 * so a process may have ended by then. Zombies count as not running throughout.
 */
#include "engine/write_safety/live_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

// A stat line is one short line; the name in it is at most 15 bytes, in parentheses, and
// may hold spaces or parentheses itself: the fields start after the last ')'.
std::optional<ProcessTable::Process> read_stat(int pid) {
  const auto line = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!line) return std::nullopt;
  const auto open = line->find('(');
  const auto close = line->rfind(')');
  // In "12 (git) S 1 12 ..." the parentheses are at 3 and 7, so the name is "git" and the state
  // starts at 9, past the ") ".
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= line->size())
    return std::nullopt;
  ProcessTable::Process p;
  p.pid = pid;
  p.name = line->substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;  // from field 3 (the state) on
  std::string_view rest = std::string_view(*line).substr(close + 2);
  // Index k holds field k + 3: the group is field 5 (index 2) and the start time field 22 (index
  // 19), so twenty are enough.
  while (!rest.empty() && fields.size() < 20) {
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  p.state = fields[0][0];
  p.group = std::atoi(std::string(fields[2]).c_str());
  p.start = std::string(fields[19]);
  return p;
}

// Answers 0 for a name that is not all digits, such as "self", which now() then skips.
int pid_of(const char* name) {
  if (!*name) return 0;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return 0;
  return std::atoi(name);
}

}  // namespace

ProcessTable ProcessTable::now() {
  ProcessTable table;
  DIR* d = ::opendir("/proc");
  if (!d) return table;
  while (dirent* e = ::readdir(d)) {
    const int pid = pid_of(e->d_name);
    if (pid <= 0) continue;
    if (auto p = read_stat(pid)) table.processes.push_back(std::move(*p));
  }
  ::closedir(d);
  return table;
}

// The whole table is searched for a reused pid first, as a process listed earlier may carry the
// same group number. A group outlives its leader, so the leader itself need not be found.
bool ProcessTable::group_runs(int pid, const std::string& start) const {
  for (const Process& p : processes) {
    if (p.state == 'Z') continue;
    if (p.pid == pid && p.start != start) return false;  // taken since: the group is gone
  }
  for (const Process& p : processes)
    if (p.state != 'Z' && p.group == pid) return true;
  return false;
}

bool ProcessTable::git_runs_in(const std::vector<std::string>& folders) const {
  for (const Process& p : processes) {
    if (p.state == 'Z' || std::string_view(p.name).substr(0, 3) != "git") continue;
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(p.pid) + "/cwd";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == ENOENT || errno == ESRCH) continue;  // ended meanwhile
      return true;
    }
    // readlink adds no closing zero, hence the length. The added '/' lets "/a/repo" match the
    // folder "/a/repo/" while "/a/repo2" does not.
    const std::string cwd = std::string(buf, static_cast<std::size_t>(n)) + "/";
    for (const std::string& f : folders)
      if (cwd.rfind(f, 0) == 0) return true;
  }
  return false;
}

std::string process_start(int pid) {
  const auto p = read_stat(pid);
  return p && p->state != 'Z' ? p->start : std::string();
}

}  // namespace tarnwick::git
