#pragma once
// The one loop over a driven child's pipes: run_process and the ends of a PipedChild all
// feed, read and wait through it.
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "process/child_state.h"
#include "process/fd.h"
#include "process/progress_watch.h"

namespace tarnwick::detail {

// The child's input as the pump feeds it.
struct PumpInput {
  int fd = -1;  // -1: nothing to feed
  std::string_view bytes;
  std::size_t written = 0;
  Fd* close_when_written = nullptr;  // the end closed once every byte is in (none: left open)
};

// One of the child's outputs as the pump reads it.
struct PumpOutput {
  int fd = -1;  // -1: not read, or at its end
  char* buf = nullptr;
  std::size_t capacity = 0;
  std::function<void(std::size_t)> take;  // the size of each read into `buf`; 0: the end of the output
};

// Why the pump returned.
enum class Pumped {
  done,         // its ends are served: the input written, the outputs at their end (or, with `one_read`, read once)
  child_ended,  // the child has ended (looked for with `watch_exit`)
  timed_out,    // `until` has passed
  stalled,      // `progress_watch` has passed its bound
  stopped,      // `stop` was set by what an output's `take` was given
  cancelled,    // `cancel` turned true
};

// One errand of the pump. Given no ends, it waits for the child's end or a limit.
struct PumpJob {
  PumpInput in;
  PumpOutput out, err;
  bool one_read = false;    // done after the first read of an output
  bool watch_exit = false;  // return once the child has ended, before anything else is served
  std::optional<ProcessClock::time_point> until;
  ProgressWatch* progress_watch = nullptr;
  const bool* stop = nullptr;  // looked at after each read: once true, the pump returns
  const std::atomic<bool>* cancel = nullptr;  // looked at every 50 ms
};

// Waits on the ends of the job (and the child's end), serves those that are ready, and
// returns once the job is done, the child has ended or a limit has passed. At a limit the
// ends are looked at once more without waiting, so a read or write that completes is used
// even then.
Result<Pumped, IoError> pump(ChildState& child, PumpJob& job);

}  // namespace tarnwick::detail
