#pragma once
// The watch on a running child's progress, for the limit on silence (ProcessSpec::inactivity).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "process/proc_counters.h"
#include "tarnwick/base/process.h"

namespace tarnwick::detail {

// Whole milliseconds, rounded up.
inline long long ceil_ms(ProcessClock::duration d) { return std::chrono::ceil<std::chrono::milliseconds>(d).count(); }

// The watch on a child's progress. The run moves when its outputs give bytes or the
// processes of its group read or write some (a transfer whose progress git reports only now
// and then, a large packet on a slow line, reads all along, a checkout writing files), or,
// where asked, use CPU time (work that moves no bytes). It is quiet from the last moment it
// had moved `enough` bytes, or used the CPU time asked for, counted together since the moment
// before, and stalls once it has been quiet for the bound. (With `enough` at 1 every byte
// counts: the bound is on silence.) What the group has done is looked at every eighth of
// the bound while the run is quiet, and only then: a run that moves on its outputs, or a
// restart between errands, costs no look at /proc.
class ProgressWatch {
 public:
  explicit ProgressWatch(pid_t group, const ProcessSpec& spec);

  // Bytes the child's outputs gave.
  void heard(ProcessClock::time_point now, std::size_t bytes) { moved(now, bytes, 0); }

  // Milliseconds until the bound passes or the next look (at least 1); 0 once it has passed.
  long long wait_ms(ProcessClock::time_point now);

  // The quiet counted from now, as if the run had just moved. Nothing is looked at: what the
  // group did since the last look may count at the next one, which then sees a stall at
  // most one look (an eighth of the bound) later.
  void restart(ProcessClock::time_point now);

 private:
  void moved(ProcessClock::time_point now, unsigned long long bytes, unsigned long long cpu_ticks);

  GroupWatch group_;
  ProcessClock::duration bound_, look_every_;
  unsigned long long enough_;
  std::optional<unsigned long long> enough_cpu_ticks_;  // none: CPU time is no progress
  unsigned long long moved_ = 0;      // bytes since the run was last counted as moving
  unsigned long long cpu_ticks_ = 0;  // CPU time since then
  // What each process had done when last looked at; none yet at the start, when all the
  // group has done is since then.
  std::map<pid_t, ProcessCounters> last_;
  ProcessClock::time_point quiet_since_ = ProcessClock::now(), last_looked_ = quiet_since_;
};

}  // namespace tarnwick::detail
