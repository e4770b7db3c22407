// PipedChild and the ends it hands out: a child driven piece by piece by its caller.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "process/pump.h"
#include "process/start.h"
#include "tarnwick/base/process.h"

namespace tarnwick {

using detail::Pumped;
using detail::PumpJob;
using detail::Started;
using detail::StartKind;

ChildInput::ChildInput(int fd, std::shared_ptr<detail::ChildState> state) : fd_(fd), state_(std::move(state)) {}
// The source is left with -1, so only one of the two ever closes the descriptor.
ChildInput::ChildInput(ChildInput&& o) noexcept : fd_(std::exchange(o.fd_, -1)), state_(std::move(o.state_)) {}
// Its own descriptor is closed before the new one is taken, or it would leak; without the self
// check, assigning an end to itself would close it.
ChildInput& ChildInput::operator=(ChildInput&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    state_ = std::move(o.state_);
  }
  return *this;
}
ChildInput::~ChildInput() { close(); }
// May be called repeatedly: the -1 keeps a descriptor number that has since been reused from being
// closed here.
void ChildInput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChildProgress::ChildProgress(const PipedChild& child, const ProcessSpec& spec)
    : progress_watch_(std::make_unique<detail::ProgressWatch>(static_cast<pid_t>(child.pid()), spec)) {}
ChildProgress::ChildProgress(ChildProgress&&) noexcept = default;
ChildProgress& ChildProgress::operator=(ChildProgress&&) noexcept = default;
ChildProgress::~ChildProgress() = default;
void ChildProgress::restart() { progress_watch_->restart(ProcessClock::now()); }

Result<Unit, IoError> ChildInput::write_all(std::string_view bytes, ProcessClock::time_point until) {
  return write_within(bytes, until, nullptr);
}
Result<Unit, IoError> ChildInput::write_all(std::string_view bytes, ChildProgress& progress) {
  return write_within(bytes, std::nullopt, progress.progress_watch_.get());
}

// Serves both forms of write_all, which give either a fixed end time or a progress watch, never
// both. An end that was closed or moved from gives EBADF.
Result<Unit, IoError> ChildInput::write_within(std::string_view bytes, std::optional<ProcessClock::time_point> until,
                                               detail::ProgressWatch* progress_watch) {
  if (fd_ < 0) return err(IoError::from_errno(EBADF));
  PumpJob job;
  job.in = {fd_, bytes};
  job.watch_exit = true;
  job.until = until;
  job.progress_watch = progress_watch;
  TRY_ASSIGN(Pumped why, detail::pump(*state_, job));
  if (why == Pumped::done) return Unit{};
  // Nobody will read the rest once the child is gone.
  if (why == Pumped::child_ended) return err(IoError::from_errno(EPIPE));
  // Running out of time and a stall both end up here; some of the bytes may already have been
  // written.
  return err(IoError::from_errno(ETIMEDOUT));
}

ChildOutput::ChildOutput(int fd, std::shared_ptr<detail::ChildState> state) : fd_(fd), state_(std::move(state)) {}
ChildOutput::ChildOutput(ChildOutput&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), state_(std::move(o.state_)), left_after_end_(std::exchange(o.left_after_end_, {})) {}
ChildOutput& ChildOutput::operator=(ChildOutput&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    state_ = std::move(o.state_);
    left_after_end_ = std::exchange(o.left_after_end_, {});
  }
  return *this;
}
ChildOutput::~ChildOutput() { close(); }
void ChildOutput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<ReadResult, IoError> ChildOutput::read(char* into, std::size_t capacity, ProcessClock::time_point until) {
  return read_within(into, capacity, until, nullptr);
}
Result<ReadResult, IoError> ChildOutput::read(char* into, std::size_t capacity, ChildProgress& progress) {
  return read_within(into, capacity, std::nullopt, progress.progress_watch_.get());
}

// Three answers come out of this: bytes with false, 0 with true when the time ran out or progress
// stalled, and 0 with false at the end of the output. Once left_after_end_ is set the child has
// been seen to end, and later calls skip the pump and its limits and just hand out the counted
// remainder.
Result<ReadResult, IoError> ChildOutput::read_within(char* into, std::size_t capacity,
                                                     std::optional<ProcessClock::time_point> until,
                                                     detail::ProgressWatch* progress_watch) {
  if (fd_ < 0) return err(IoError::from_errno(EBADF));
  // A read of no bytes would look the same as the end of the output.
  if (capacity == 0) return err(IoError::from_errno(EINVAL));
  if (!left_after_end_) {
    std::size_t got = 0;
    PumpJob job;
    job.out = {fd_, into, capacity, [&](std::size_t n) { got = n; }};
    job.one_read = true;
    job.watch_exit = true;
    job.until = until;
    job.progress_watch = progress_watch;
    TRY_ASSIGN(Pumped why, detail::pump(*state_, job));
    if (why == Pumped::done) return ReadResult{got, false};
    if (why == Pumped::timed_out || why == Pumped::stalled) return ReadResult{0, true};
    // The child is gone, and everything it wrote is in the pipe now. Its group goes too,
    // so a grandchild cannot hold the pipe open; what is there now is all that is read.
    state_->end_group();
    // The count is taken once and caps all further reading, since a descendant that moved to
    // another process group survives the kill and may go on writing.
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) < 0 || pending < 0) pending = 0;
    left_after_end_ = static_cast<std::size_t>(pending);
  }
  while (*left_after_end_ > 0) {
    // With 10 bytes left and room for 4, successive calls give 4, 4 and 2, then the end. Never
    // asking for more than was counted keeps the read to bytes already in the pipe.
    ssize_t got = ::read(fd_, into, std::min(capacity, *left_after_end_));
    if (got > 0) {
      *left_after_end_ -= static_cast<std::size_t>(got);
      return ReadResult{static_cast<std::size_t>(got), false};
    }
    if (got == 0) break;
    if (errno != EINTR) return err(IoError::from_current_errno());
  }
  // Also reached when the pipe ended before the count was used up; later calls then report the end
  // at once.
  left_after_end_ = 0;
  return ReadResult{0, false};
}

// The child and its three ends share one ChildState, so an end that was taken out can still ask
// about the child after the PipedChild is gone.
Result<PipedChild, IoError> PipedChild::start(const ProcessSpec& spec) {
  TRY_ASSIGN(Started started, detail::start_child(spec, StartKind::piped));
  PipedChild child;
  child.state_ = started.state;
  child.in_ = ChildInput(started.in.release(), started.state);
  child.out_ = ChildOutput(started.out.release(), started.state);
  child.err_ = ChildOutput(started.err.release(), started.state);
  return child;
}

// The source's state_ is null afterwards, so its destructor ends nothing.
PipedChild::PipedChild(PipedChild&& o) noexcept
    : state_(std::move(o.state_)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}
// The child held so far is killed and reaped before its state is replaced; without the self check,
// assigning to itself would kill the child.
PipedChild& PipedChild::operator=(PipedChild&& o) noexcept {
  if (this != &o) {
    end();
    state_ = std::move(o.state_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}
// Letting go of a PipedChild kills a child that still runs.
PipedChild::~PipedChild() { end(); }

int PipedChild::pid() const { return state_ ? static_cast<int>(state_->pid) : -1; }
// Each end can be taken once: a second take gives one with descriptor -1, whose reads or writes
// fail with EBADF.
ChildInput PipedChild::take_stdin() { return std::move(in_); }
ChildOutput PipedChild::take_stdout() { return std::move(out_); }
ChildOutput PipedChild::take_stderr() { return std::move(err_); }

// Does nothing on a moved-from object, and no harm after an earlier reap, which only hands back
// the stored outcome. That outcome is dropped because destruction and move assignment have nobody
// to give it to.
void PipedChild::end() {
  if (state_) (void)state_->reap();
}

// An empty optional means the child had not been seen to end by `until`; it is left running, and
// the call can be repeated. A moved-from object gives ECHILD.
Result<std::optional<ExitStatus>, IoError> PipedChild::wait_until(ProcessClock::time_point until) {
  if (!state_) return err(IoError::from_errno(ECHILD));
  {
    // An already reaped child is answered from the stored outcome, as its pid may name another
    // process by now. The block lets go of the mutex before reap, which locks it again and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->reaped) return state_->outcome_locked();
  }
  PumpJob job;
  job.watch_exit = true;
  job.until = until;
  TRY_ASSIGN(Pumped why, detail::pump(*state_, job));
  if (why != Pumped::child_ended) return std::optional<ExitStatus>();
  return state_->reap();  // a zombie: the group goes, then the reap
}

}  // namespace tarnwick
