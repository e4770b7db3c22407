#pragma once
// What the system's process table says about the processes a record of ours names, so that
// nothing a run still holds is touched: whether the process group of a git we started is
// still there (its leader, or anything it started), and whether any git at all is at work in
// a repository (a terminal's, another program's, one of ours left running).
#include <string>
#include <vector>

namespace tarnwick::git {

// One look at the process table: every process this user may see, as /proc/<pid>/stat says.
struct ProcessTable {
  struct Process {
    int pid = 0;
    int group = 0;       // its process group
    char state = '?';    // 'Z': ended, not yet reaped
    std::string start;   // when it started, in clock ticks since boot
    std::string name;    // the program's name as the kernel keeps it
  };
  std::vector<Process> processes;

  static ProcessTable now();

  // Whether anything of the process group a git started as `pid` (at `start`) still runs:
  // the git itself, or a process of its group (a git it started, a hook). A pid taken by
  // another process since is no longer that group's: the system gives out no pid that still
  // names a group.
  bool group_runs(int pid, const std::string& start) const;
  // Whether a git program runs with its working folder in one of `folders` (each absolute,
  // with its closing '/'): git works from the top of the working tree, or in the git folder.
  // One whose folder cannot be read (another user's) counts as there.
  bool git_runs_in(const std::vector<std::string>& folders) const;
};

// When the process `pid` started (field 22 of its stat line); empty when it does not run.
std::string process_start(int pid);

}  // namespace tarnwick::git
