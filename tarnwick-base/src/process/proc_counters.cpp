#include "process/proc_counters.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace tarnwick::detail {

long long clock_tick_ns() {
  static const long long ns = [] {
    long ticks = ::sysconf(_SC_CLK_TCK);
    return 1'000'000'000LL / (ticks > 0 ? ticks : 100);
  }();
  return ns;
}

std::map<pid_t, ProcessCounters> group_counters(pid_t group, const std::optional<std::string>& name_prefix) {
  std::map<pid_t, ProcessCounters> counters;
  DIR* proc = ::opendir("/proc");
  if (!proc) return counters;
  char path[64];
  char text[1024];
  auto read_text = [&](const char* file) -> std::string_view {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::string_view(text, static_cast<std::size_t>(got)) : std::string_view();
  };
  auto number_after = [](std::string_view io, std::string_view label) -> unsigned long long {
    std::size_t at = io.find(label);
    if (at == std::string_view::npos) return 0;
    return std::strtoull(std::string(io.substr(at + label.size(), 24)).c_str(), nullptr, 10);
  };
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    // "<pid> (<name>) <state> <ppid> <pgrp> <session> <tty> <tpgid> <flags> <minflt>
    // <cminflt> <majflt> <cmajflt> <utime> <stime> ...": the name may hold anything but ends
    // at the last ')'.
    std::string_view stat = read_text(path);
    std::size_t open = stat.find('(');
    std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    long long ppid = 0, pgrp = 0;
    unsigned long long utime = 0, stime = 0;
    char state = 0;
    if (std::sscanf(std::string(stat.substr(close + 1)).c_str(),
                    " %c %lld %lld %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &ppid, &pgrp, &utime,
                    &stime) != 5 ||
        pgrp != group)
      continue;
    ProcessCounters c;
    c.cpu_ticks = utime + stime;
    const std::string_view name = stat.substr(open + 1, close - open - 1);
    c.name = std::string(name);
    c.parent = static_cast<pid_t>(ppid);
    c.ended = state == 'Z' || state == 'X';
    if (name_prefix) c.named = name.substr(0, name_prefix->size()) == *name_prefix;
    std::snprintf(path, sizeof path, "/proc/%s/io", entry->d_name);
    std::string_view io = read_text(path);
    c.io = number_after(io, "rchar: ") + number_after(io, "wchar: ");
    counters[static_cast<pid_t>(std::atoi(entry->d_name))] = c;
  }
  ::closedir(proc);
  return counters;
}

std::vector<std::string> group_programs(pid_t group) {
  const auto counters = group_counters(group, std::nullopt);
  std::set<pid_t> parents;
  for (const auto& [pid, c] : counters)
    if (!c.ended) parents.insert(c.parent);
  std::vector<std::string> leaves, others;
  for (const auto& [pid, c] : counters) {
    if (c.ended) continue;
    (parents.count(pid) ? others : leaves).push_back(c.name);
  }
  leaves.insert(leaves.end(), others.begin(), others.end());
  return leaves;
}

}  // namespace tarnwick::detail
