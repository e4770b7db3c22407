#include "process/progress_watch.h"

#include <algorithm>

namespace tarnwick::detail {

ProgressWatch::ProgressWatch(pid_t group, const ProcessSpec& spec)
    : group_(group, spec.inactivity_io_programs),
      bound_(spec.inactivity.value_or(std::chrono::milliseconds(0))),
      look_every_(std::max<ProcessClock::duration>(bound_ / 8, std::chrono::milliseconds(100))),
      enough_(std::max<std::size_t>(spec.inactivity_bytes, 1)) {
  if (spec.inactivity_cpu) {
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*spec.inactivity_cpu).count();
    enough_cpu_ticks_ = std::max<long long>(1, (ns + clock_tick_ns() - 1) / clock_tick_ns());
  }
}

long long ProgressWatch::wait_ms(ProcessClock::time_point now) {
  if (now - quiet_since_ >= look_every_ && now - last_looked_ >= look_every_) {
    last_looked_ = now;
    // What each process did since the last look; one that is new did all it has since.
    // A process that ends takes nothing away. The kernel adds the reads and writes of a
    // child that is reaped to its parent's: those it had when last looked at were counted
    // then, and are not counted again (a loop that starts a short program now and then
    // would otherwise move twice the program's start-up reads each time).
    auto counters = group_.counters();
    std::map<pid_t, unsigned long long> brought;  // by parent: what its reaped children had
    for (const auto& [pid, was] : last_)
      if (!counters.count(pid)) brought[was.parent] += was.io;
    unsigned long long io = 0, cpu = 0;
    for (auto& [pid, now_at] : counters) {
      auto before = last_.find(pid);
      const ProcessCounters was = before == last_.end() ? ProcessCounters{} : before->second;
      // A zombie may no longer tell: what it had is what its parent will be given.
      if (now_at.ended && now_at.io < was.io) now_at.io = was.io;
      unsigned long long moved_io = now_at.io > was.io ? now_at.io - was.io : 0;
      if (auto from_children = brought.find(pid); from_children != brought.end())
        moved_io -= std::min(moved_io, from_children->second);
      if (now_at.named) io += moved_io;
      if (now_at.cpu_ticks > was.cpu_ticks) cpu += now_at.cpu_ticks - was.cpu_ticks;
    }
    last_ = std::move(counters);
    moved(now, io, cpu);
  }
  long long left = ceil_ms(bound_ - (now - quiet_since_));
  if (left <= 0) return 0;
  long long look = ceil_ms(std::max(quiet_since_, last_looked_) + look_every_ - now);
  return std::min(left, std::max<long long>(look, 1));
}

void ProgressWatch::restart(ProcessClock::time_point now) {
  moved_ = 0;
  cpu_ticks_ = 0;
  quiet_since_ = now;
  last_looked_ = now;
}

void ProgressWatch::moved(ProcessClock::time_point now, unsigned long long bytes, unsigned long long cpu_ticks) {
  moved_ += bytes;
  cpu_ticks_ += cpu_ticks;
  if (moved_ >= enough_ || (enough_cpu_ticks_ && cpu_ticks_ >= *enough_cpu_ticks_)) {
    moved_ = 0;
    cpu_ticks_ = 0;
    quiet_since_ = now;
  }
}

}  // namespace tarnwick::detail
