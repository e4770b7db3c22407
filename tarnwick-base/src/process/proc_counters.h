#pragma once
// What the kernel counts for the processes of a process group, read from /proc.
#include <sys/types.h>

#include <map>

namespace tarnwick::detail {

// What each process of a group has read so far, of any descriptor, as the kernel counts
// it ("rchar" in /proc/<pid>/io), by pid; a process that does not say is left out.
std::map<pid_t, unsigned long long> group_reads(pid_t group);

}  // namespace tarnwick::detail
