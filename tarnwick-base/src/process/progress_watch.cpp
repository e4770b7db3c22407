#include "process/progress_watch.h"

#include <algorithm>

namespace tarnwick::detail {

Silence::Silence(pid_t group, const ProcessSpec& spec)
    : group_(group),
      bound_(spec.inactivity.value_or(std::chrono::milliseconds(0))),
      look_every_(std::max<ProcessClock::duration>(bound_ / 8, std::chrono::milliseconds(100))),
      io_programs_(spec.inactivity_io_programs),
      enough_(std::max<std::size_t>(spec.inactivity_bytes, 1)),
      last_(group_counters(group, io_programs_)) {
  if (spec.inactivity_cpu) {
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*spec.inactivity_cpu).count();
    enough_cpu_ticks_ = std::max<long long>(1, (ns + clock_tick_ns() - 1) / clock_tick_ns());
  }
}

long long Silence::wait_ms(ProcessClock::time_point now) {
  if (now - quiet_since_ >= look_every_ && now - last_looked_ >= look_every_) {
    last_looked_ = now;
    // What each process did since the last look; one that is new did all it has since.
    // A process that ends takes nothing away.
    auto counters = group_counters(group_, io_programs_);
    unsigned long long io = 0, cpu = 0;
    for (const auto& [pid, now_at] : counters) {
      auto before = last_.find(pid);
      const ProcessCounters was = before == last_.end() ? ProcessCounters{} : before->second;
      if (now_at.named && now_at.io > was.io) io += now_at.io - was.io;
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

void Silence::restart(ProcessClock::time_point now) {
  last_ = group_counters(group_, io_programs_);
  moved_ = 0;
  cpu_ticks_ = 0;
  quiet_since_ = now;
  last_looked_ = now;
}

void Silence::moved(ProcessClock::time_point now, unsigned long long bytes, unsigned long long cpu_ticks) {
  moved_ += bytes;
  cpu_ticks_ += cpu_ticks;
  if (moved_ >= enough_ || (enough_cpu_ticks_ && cpu_ticks_ >= *enough_cpu_ticks_)) {
    moved_ = 0;
    cpu_ticks_ = 0;
    quiet_since_ = now;
  }
}

}  // namespace tarnwick::detail
