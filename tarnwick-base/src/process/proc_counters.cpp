#include "process/proc_counters.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace tarnwick::detail {

namespace {

// What /proc/<pid>/stat says of a process.
struct Stat {
  std::string name;
  char state = 0;
  long long parent = 0, group = 0, session = 0;
  unsigned long long cpu_ticks = 0;
};

// Reads a small file of /proc into `text`; empty when it cannot.
std::string_view read_text(const char* file, char* text, std::size_t size) {
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = ::read(fd, text, size - 1);
  ::close(fd);
  return got > 0 ? std::string_view(text, static_cast<std::size_t>(got)) : std::string_view();
}

std::optional<Stat> read_stat(pid_t pid) {
  char path[64];
  char text[1024];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  // "<pid> (<name>) <state> <ppid> <pgrp> <session> <tty> <tpgid> <flags> <minflt>
  // <cminflt> <majflt> <cmajflt> <utime> <stime> ...": the name may hold anything but ends
  // at the last ')'.
  std::string_view stat = read_text(path, text, sizeof text);
  std::size_t open = stat.find('(');
  std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  Stat s;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(std::string(stat.substr(close + 1)).c_str(), " %c %lld %lld %lld %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                  &s.state, &s.parent, &s.group, &s.session, &utime, &stime) != 6)
    return std::nullopt;
  s.name = std::string(stat.substr(open + 1, close - open - 1));
  s.cpu_ticks = utime + stime;
  return s;
}

unsigned long long io_bytes(pid_t pid) {
  char path[64];
  char text[1024];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  std::string_view io = read_text(path, text, sizeof text);
  auto number_after = [&](std::string_view label) -> unsigned long long {
    std::size_t at = io.find(label);
    if (at == std::string_view::npos) return 0;
    return std::strtoull(std::string(io.substr(at + label.size(), 24)).c_str(), nullptr, 10);
  };
  return number_after("rchar: ") + number_after("wchar: ");
}

// The pids /proc lists, in order.
std::vector<pid_t> listed_pids() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    pids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// What a descriptor of a process is open on ("pipe:[1234]", a path); empty when unknown.
std::string fd_target(pid_t pid, int fd) {
  char path[64];
  char target[256];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
  ssize_t n = ::readlink(path, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

long long clock_tick_ns() {
  static const long long ns = [] {
    long ticks = ::sysconf(_SC_CLK_TCK);
    return 1'000'000'000LL / (ticks > 0 ? ticks : 100);
  }();
  return ns;
}

GroupWatch::GroupWatch(pid_t group, std::optional<std::string> name_prefix)
    : group_(group), name_prefix_(std::move(name_prefix)) {}

std::map<pid_t, ProcessCounters> GroupWatch::counters() {
  std::map<pid_t, ProcessCounters> counters;
  std::vector<pid_t> outside;
  for (pid_t pid : listed_pids()) {
    if (std::binary_search(outside_.begin(), outside_.end(), pid)) {
      outside.push_back(pid);
      continue;
    }
    auto stat = read_stat(pid);
    if (!stat) continue;  // gone already
    if (stat->session != group_) {
      outside.push_back(pid);
      continue;
    }
    // Of the session but of another group: it may come back, so it is looked at again.
    if (stat->group != group_) continue;
    ProcessCounters c;
    c.cpu_ticks = stat->cpu_ticks;
    c.parent = static_cast<pid_t>(stat->parent);
    c.ended = stat->state == 'Z' || stat->state == 'X';
    if (name_prefix_) c.named = std::string_view(stat->name).substr(0, name_prefix_->size()) == *name_prefix_;
    c.name = std::move(stat->name);
    c.io = io_bytes(pid);
    counters[pid] = std::move(c);
  }
  outside_ = std::move(outside);
  return counters;
}

std::vector<StoppedProcess> group_programs(pid_t group) {
  // Once, at the end of a run: every process is looked at.
  std::map<pid_t, Stat> all;
  for (pid_t pid : listed_pids())
    if (auto stat = read_stat(pid)) all[pid] = std::move(*stat);
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, s] : all) children.emplace(static_cast<pid_t>(s.parent), pid);
  std::set<pid_t> members;
  for (const auto& [pid, s] : all)
    if (s.group == group) members.insert(pid);
  std::vector<pid_t> below{group};
  std::set<pid_t> seen{group};
  while (!below.empty()) {
    const pid_t parent = below.back();
    below.pop_back();
    if (all.count(parent)) members.insert(parent);
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it)
      if (seen.insert(it->second).second) below.push_back(it->second);
  }
  std::set<pid_t> parents;
  for (pid_t pid : members) {
    const Stat& s = all[pid];
    if (s.state != 'Z' && s.state != 'X') parents.insert(static_cast<pid_t>(s.parent));
  }
  // The run's own outputs: where its child writes.
  const std::string run_out = fd_target(group, 1), run_err = fd_target(group, 2);
  std::vector<StoppedProcess> leaves, others;
  for (pid_t pid : members) {
    const Stat& s = all[pid];
    if (s.state == 'Z' || s.state == 'X') continue;
    StoppedProcess p{s.name};
    const pid_t parent = static_cast<pid_t>(s.parent);
    if (members.count(parent)) {
      // A program a wrapper runs shares the wrapper's output too; only one on the run's own
      // outputs is taken.
      const std::string out = fd_target(pid, 1);
      p.writes_where_parent_does = !out.empty() && (out == run_out || out == run_err) &&
                                   (out == fd_target(parent, 1) || out == fd_target(parent, 2));
    }
    (parents.count(pid) ? others : leaves).push_back(std::move(p));
  }
  leaves.insert(leaves.end(), others.begin(), others.end());
  return leaves;
}

}  // namespace tarnwick::detail
