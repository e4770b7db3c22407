#pragma once
// The watch on a running child's progress, for the limit on silence (ProcessSpec::inactivity).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>

#include "tarnwick/base/process.h"

namespace tarnwick::detail {

// Whole milliseconds, rounded up.
inline long long ceil_ms(ProcessClock::duration d) { return std::chrono::ceil<std::chrono::milliseconds>(d).count(); }

// The watch on a child's progress. The run moves when its outputs give bytes or the
// processes of its group read some (a transfer whose progress git reports only now and then,
// a large packet on a slow line, reads all along); it is quiet from the last moment it had
// moved `enough` bytes, counted together since the moment before, and stalls once it has
// been quiet for the bound. (With `enough` at 1 every byte counts: the bound is on silence.)
// What the group has read is looked at every eighth of the bound while the run is quiet.
class Silence {
 public:
  Silence(pid_t group, std::chrono::milliseconds bound, std::size_t enough);

  // Bytes the child's outputs gave.
  void heard(ProcessClock::time_point now, std::size_t bytes) { moved(now, bytes); }

  // Milliseconds until the bound passes or the next look (at least 1); 0 once it has passed.
  long long wait_ms(ProcessClock::time_point now);

 private:
  void moved(ProcessClock::time_point now, unsigned long long bytes);

  pid_t group_;
  ProcessClock::duration bound_, look_every_;
  unsigned long long enough_;
  unsigned long long moved_ = 0;  // bytes since the run was last counted as moving
  std::map<pid_t, unsigned long long> last_reads_;  // what each process had read when last looked at
  ProcessClock::time_point quiet_since_ = ProcessClock::now(), last_looked_ = quiet_since_;
};

}  // namespace tarnwick::detail
