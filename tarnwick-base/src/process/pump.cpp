/*
 * Serves a child's pipes from a single thread with poll. Each turn retires finished input, works
 * out how long it may sleep from the limits, polls, checks for the child's end, then reads the
 * outputs and writes input. Progress is kept in the job itself: a served end has its fd set to -1
 * and `written` advances.
 */
#include "process/pump.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tarnwick::detail {

Result<Pumped, IoError> pump(ChildState& child, PumpJob& job) {
  const bool poll_end = job.watch_exit && child.pidfd >= 0;
  // Taken before any end is retired: a job that starts with no ends would otherwise count as done
  // at once instead of waiting for the child.
  const bool has_ends = job.in.fd >= 0 || job.out.fd >= 0 || job.err.fd >= 0;
  std::optional<Pumped> passed_before;
  while (true) {
    // Empty input matches at 0 == 0 on the first turn, so its end is closed without a write.
    if (job.in.fd >= 0 && job.in.written == job.in.bytes.size()) {
      if (job.in.close_when_written) job.in.close_when_written->reset();
      job.in.fd = -1;
    }
    if (has_ends && job.in.fd < 0 && job.out.fd < 0 && job.err.fd < 0) return Pumped::done;
    // Stands after the check for done, so a last look that finishes the ends reports done, not the
    // limit.
    if (passed_before) return *passed_before;

    const auto now = ProcessClock::now();
    std::optional<Pumped> passed;
    long long wait = -1;  // milliseconds; -1: no limit
    // Keeps the shortest wait: 300 ms to the deadline and 50 for cancel give 50.
    auto bound = [&](long long ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (job.until) {
      long long left = ceil_ms(*job.until - now);
      if (left <= 0) passed = Pumped::timed_out;
      bound(std::max(left, 0LL));
    }
    if (job.progress_watch) {
      long long left = job.progress_watch->wait_ms(now);
      if (left == 0 && !passed) passed = Pumped::stalled;
      bound(left);
    }
    if (job.cancel) {
      if (job.cancel->load() && !passed) passed = Pumped::cancelled;
      bound(50);
    }
    if (job.watch_exit && !poll_end) {
      if (!has_ends && wait < 0) {  // nothing else to wait for
        child.await_end();
        return Pumped::child_ended;
      }
      bound(20);  // the child's end is looked for every few milliseconds
    }
    if (passed) wait = 0;

    pollfd fds[4];
    nfds_t n = 0;
    int in_i = -1, out_i = -1, err_i = -1, end_i = -1;
    auto add = [&](int& index, int fd, short events) {
      index = static_cast<int>(n);
      fds[n++] = {fd, events, 0};
    };
    if (job.in.fd >= 0) add(in_i, job.in.fd, POLLOUT);
    if (job.out.fd >= 0) add(out_i, job.out.fd, POLLIN);
    if (job.err.fd >= 0) add(err_i, job.err.fd, POLLIN);
    if (poll_end) add(end_i, child.pidfd, POLLIN);
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(wait, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_current_errno());
    }
    // Comes before the reads, so output may still be in the pipes on return; run_process then
    // takes it itself.
    if (job.watch_exit && (poll_end ? (fds[end_i].revents & POLLIN) != 0 : child.ended())) return Pumped::child_ended;

    auto drain = [&](int index, PumpOutput& output) -> Result<bool, IoError> {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return false;
      ssize_t got = ::read(output.fd, output.buf, output.capacity);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        return err(IoError::from_current_errno());
      }
      if (got == 0)
        output.fd = -1;
      else if (job.progress_watch)
        job.progress_watch->heard(ProcessClock::now(), static_cast<std::size_t>(got));
      // Called before the other output is read, as both may share one buffer (run_process does
      // this).
      output.take(static_cast<std::size_t>(got));
      return true;
    };
    TRY_ASSIGN(bool read_out, drain(out_i, job.out));
    if (read_out && job.one_read) return Pumped::done;
    TRY_ASSIGN(bool read_err, drain(err_i, job.err));
    if (read_err && job.one_read) return Pumped::done;
    if ((read_out || read_err) && job.stop && *job.stop) return Pumped::stopped;
    // An error on the pipe also leads to the write, whose errno then says what failed.
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(job.in.fd, job.in.bytes.data() + job.in.written, job.in.bytes.size() - job.in.written);
      if (put > 0)
        job.in.written += static_cast<std::size_t>(put);
      else if (put == 0)
        return err(IoError::described("failed to write whole buffer"));
      else if (errno != EINTR && errno != EAGAIN)
        return err(IoError::from_current_errno());
    }
    passed_before = passed;
  }
}


}  // namespace tarnwick::detail
