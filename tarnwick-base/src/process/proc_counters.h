#pragma once
// What the kernel counts for the processes of a process group, read from /proc.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::detail {

struct ProcessCounters {
  // The bytes it has read and written so far, of any descriptor ("rchar" and "wchar" in
  // /proc/<pid>/io; 0 when it does not say).
  unsigned long long io = 0;
  // The CPU time it has used so far, in and out of the kernel, in clock ticks.
  unsigned long long cpu_ticks = 0;
  // Whether its program's name begins with the text asked for (always, when none is).
  bool named = true;
  // Its program's name as the kernel keeps it, and its parent.
  std::string name;
  pid_t parent = 0;
  bool ended = false;  // a zombie
};

// The counters of each process of a group, by pid. `named` tells the processes whose
// program's name, as the kernel keeps it (its first 15 bytes), begins with `name_prefix`.
std::map<pid_t, ProcessCounters> group_counters(pid_t group, const std::optional<std::string>& name_prefix);

// The names of the group's processes that are still running, those with no child among
// them first (the programs the others wait for), each group in the order of their pids.
std::vector<std::string> group_programs(pid_t group);

// The length of a clock tick.
long long clock_tick_ns();

}  // namespace tarnwick::detail
