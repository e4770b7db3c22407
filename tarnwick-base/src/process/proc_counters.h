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

// The processes of one group (the one whose leader started a session of its own), looked
// at again and again. Each look lists /proc but reads only the processes of the group's
// session and those it has not listed before: a process of another session can never join
// the group (setpgid refuses it), so a pid seen outside is not read again while each look
// still lists it. Its cost follows the group's size, not the machine's count of processes.
// (A pid freed and given to one of the group's processes between two looks would go
// unseen for as long as it stays listed: that takes the pids of the whole machine to wrap
// around between two looks.)
class GroupWatch {
 public:
  GroupWatch(pid_t group, std::optional<std::string> name_prefix);

  // The counters of each process of the group, by pid. `named` tells the processes whose
  // program's name, as the kernel keeps it (its first 15 bytes), begins with the prefix.
  std::map<pid_t, ProcessCounters> counters();

 private:
  pid_t group_;
  std::optional<std::string> name_prefix_;
  std::vector<pid_t> outside_;  // in order: the pids of other sessions at the last look
};

// A program that was running when a run was stopped.
struct StoppedProcess {
  std::string name;  // as the kernel keeps it (15 bytes at most)
  // Its standard output is one of the run's own outputs, as its parent's output or error
  // output is, not a pipe to its parent: how git runs its hooks, which stays so whatever
  // program the hook then becomes.
  bool writes_where_parent_does = false;
};

// The processes of the group and those the group's leader started, however far down and
// whatever group they moved to, that are still running: those with no child among them
// first (the programs the others wait for), each kind in the order of their pids.
std::vector<StoppedProcess> group_programs(pid_t group);

// The length of a clock tick.
long long clock_tick_ns();

}  // namespace tarnwick::detail
