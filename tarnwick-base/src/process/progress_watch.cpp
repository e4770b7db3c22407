#include "process/progress_watch.h"

#include <algorithm>

#include "process/proc_counters.h"

namespace tarnwick::detail {

Silence::Silence(pid_t group, std::chrono::milliseconds bound, std::size_t enough)
    : group_(group),
      bound_(bound),
      look_every_(std::max<ProcessClock::duration>(bound / 8, std::chrono::milliseconds(100))),
      enough_(std::max<std::size_t>(enough, 1)),
      last_reads_(group_reads(group)) {}

long long Silence::wait_ms(ProcessClock::time_point now) {
  if (now - quiet_since_ >= look_every_ && now - last_looked_ >= look_every_) {
    last_looked_ = now;
    // What each process read since the last look; one that is new read all it has since.
    // A process that ends takes nothing away.
    auto reads = group_reads(group_);
    unsigned long long more = 0;
    for (const auto& [pid, read] : reads) {
      auto before = last_reads_.find(pid);
      unsigned long long was = before == last_reads_.end() ? 0 : before->second;
      if (read > was) more += read - was;
    }
    last_reads_ = std::move(reads);
    moved(now, more);
  }
  long long left = ceil_ms(bound_ - (now - quiet_since_));
  if (left <= 0) return 0;
  long long look = ceil_ms(std::max(quiet_since_, last_looked_) + look_every_ - now);
  return std::min(left, std::max<long long>(look, 1));
}

void Silence::moved(ProcessClock::time_point now, unsigned long long bytes) {
  moved_ += bytes;
  if (moved_ >= enough_) {
    moved_ = 0;
    quiet_since_ = now;
  }
}

}  // namespace tarnwick::detail
