// run_process: a child started, fed, read to the end and reaped in one call.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "process/head_and_tail.h"
#include "process/pump.h"
#include "process/start.h"
#include "tarnwick/base/process.h"

namespace tarnwick {

using detail::Pumped;
using detail::PumpJob;
using detail::ProgressWatch;
using detail::Started;
using detail::StartKind;

Result<ProcessOutput, IoError> run_process(const ProcessSpec& spec) {
  TRY_ASSIGN(Started child, detail::start_child(spec, StartKind::captured));
  detail::ChildState& state = *child.state;
  const pid_t pid = state.pid;
  if (spec.on_started) spec.on_started(static_cast<int>(pid));
  // With a deadline, whatever is left of the child's process group is killed when the run
  // ends. Without one, a child that ends on its own leaves its group alone: what it started
  // to run on (a hook's background job) is meant to.
  state.group_ends_at_reap = spec.deadline.has_value();

  ProcessOutput result;
  std::optional<ProgressWatch> progress_watch;
  if (spec.inactivity) progress_watch.emplace(pid, spec);
  bool over_limit = false;
  const std::optional<std::size_t> err_limit = spec.error_limit ? spec.error_limit : spec.output_limit;
  // A cap below what the error output keeps holds there too, as on the standard output.
  const bool err_capped = spec.output_cap && *spec.output_cap < spec.error_kept;
  const std::size_t head = err_capped ? *spec.output_cap : spec.error_kept / 2;
  detail::HeadAndTail err_kept(head, err_capped ? 0 : spec.error_kept - head);
  std::size_t out_given = 0;
  auto keep_out = [&](const char* data, std::size_t size) {
    if (spec.out_sink) {
      // Nothing past the limit is handed on: the run ends there.
      const std::size_t room = spec.output_limit ? *spec.output_limit - std::min(out_given, *spec.output_limit) : size;
      if (size > room) over_limit = true;
      out_given += std::min(size, room);
      if (!over_limit && !spec.out_sink(std::string_view(data, size))) over_limit = true;
      return;
    }
    std::string& into = result.out;
    if (spec.output_limit && into.size() + size > *spec.output_limit) {
      into.append(data, *spec.output_limit - std::min(into.size(), *spec.output_limit));
      over_limit = true;
    } else if (spec.output_cap && into.size() + size > *spec.output_cap) {
      into.append(data, *spec.output_cap - std::min(into.size(), *spec.output_cap));
      result.truncated = true;
    } else {
      into.append(data, size);
    }
  };
  auto keep_err = [&](const char* data, std::size_t size) {
    if (err_limit && err_kept.given() + size > *err_limit) {
      err_kept.add(data, *err_limit - std::min(err_kept.given(), *err_limit));
      over_limit = true;
      result.over_limit_on_errors = true;
    } else {
      err_kept.add(data, size);
    }
    if (err_capped && err_kept.dropped()) result.truncated = true;
  };
  auto note_limit = [&](Pumped why) {
    if (why == Pumped::timed_out) result.timed_out = true;
    if (why == Pumped::stalled && !result.timed_out) result.stalled = true;
    if (why == Pumped::cancelled && !result.timed_out) result.cancelled = true;
    return why == Pumped::timed_out || why == Pumped::stalled || why == Pumped::cancelled;
  };
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };

  char buf[65536];
  PumpJob job;
  if (child.in) job.in = {child.in.get(), *spec.stdin_bytes, 0, &child.in};
  job.out = {child.out.get(), buf, sizeof buf, [&](std::size_t n) { keep_out(buf, n); }};
  job.err = {child.err.get(), buf, sizeof buf, [&](std::size_t n) { keep_err(buf, n); }};
  if (spec.deadline) job.until = ProcessClock::now() + *spec.deadline;
  if (progress_watch) job.progress_watch = &*progress_watch;
  job.stop = &over_limit;
  if (spec.cancel) job.cancel = spec.cancel.get();

  // Everything the child wrote is in its pipes once it has ended: with a bound on progress,
  // that much is read, and nothing more is waited for, whoever else still holds the pipes.
  auto take_what_is_left = [&](detail::Fd& fd, const std::function<void(const char*, std::size_t)>& keep)
      -> Result<Unit, IoError> {
    int pending = 0;
    if (!fd || ::ioctl(fd.get(), FIONREAD, &pending) < 0 || pending < 0) return Unit{};
    std::size_t left = static_cast<std::size_t>(pending);
    while (left > 0) {
      ssize_t got = ::read(fd.get(), buf, std::min(left, sizeof buf));
      if (got > 0) {
        keep(buf, static_cast<std::size_t>(got));
        left -= std::min(left, static_cast<std::size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        return err(IoError::from_current_errno());
      }
    }
    return Unit{};
  };

  std::optional<IoError> failure;
  // A run watched for progress is the child's: what the child left behind is not.
  job.watch_exit = spec.inactivity.has_value();
  auto pumped = detail::pump(state, job);
  if (!pumped.ok()) {
    failure = pumped.error();
  } else if (*pumped == Pumped::child_ended) {
    auto out_left = take_what_is_left(child.out, keep_out);
    auto err_left = take_what_is_left(child.err, keep_err);
    if (!out_left.ok()) failure = out_left.error();
    if (!err_left.ok()) failure = err_left.error();
  } else if (*pumped == Pumped::stopped || note_limit(*pumped)) {
    if (*pumped == Pumped::stopped) result.over_limit = true;
    if (*pumped != Pumped::timed_out)
      for (auto& program : detail::group_programs(pid)) {
        if (program.writes_where_parent_does) result.stopped_with_parents_output.push_back(program.name);
        result.stopped_programs.push_back(std::move(program.name));
      }
    // A stalled, overflowing or cancelled child is asked to end first, so that git removes its lock files and a
    // clone's half-made folder; whatever is left of the group goes a moment later.
    if (*pumped != Pumped::timed_out) {
      ::kill(-pid, SIGTERM);
      PumpJob grace;
      grace.watch_exit = true;
      grace.until = ProcessClock::now() + std::chrono::seconds(1);
      (void)detail::pump(state, grace);
    }
    kill_group();
  }
  // Closing our ends first lets a child blocked on a pipe finish, so the wait never hangs.
  child.in.reset();
  child.out.reset();
  child.err.reset();
  // The child's end is awaited without reaping it, so its pid still names it and its group
  // while it is let go of; with a limit, the wait is bounded by it too.
  PumpJob end;
  end.watch_exit = true;
  end.until = job.until;
  end.progress_watch = job.progress_watch;
  auto ended = detail::pump(state, end);
  if (ended.ok() && note_limit(*ended)) kill_group();
  if (over_limit) result.over_limit = true;
  result.err_given = err_kept.given();
  result.err = std::move(err_kept).text();
  auto status = state.reap();
  if (failure && !result.timed_out && !result.stalled && !result.over_limit && !result.cancelled) return err(*failure);
  if (!status.ok()) return err(std::move(status).error());
  result.exit_code = status.value()->exit_code;
  result.signal = status.value()->signal;
  return result;
}

}  // namespace tarnwick
