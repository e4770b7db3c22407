#include "process/start.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "process/launch.h"
#include "process/live_children.h"
#include "process/spawn.h"

namespace tarnwick::detail {

Result<Started, IoError> start_child(const ProcessSpec& spec, StartKind kind) {
  const bool captured = kind == StartKind::captured;
  TRY_ASSIGN(Launch launch, prepare_launch(spec, captured));

  Started started;
  Fd in_read;
  if (!captured || spec.stdin_bytes) {
    TRY_ASSIGN(Pipe p, make_pipe());
    in_read = std::move(p.read);
    started.in = std::move(p.write);
  } else {
    in_read = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_read) return err(IoError::from_current_errno());
  }
  TRY_ASSIGN(Pipe out_pipe, make_pipe());
  TRY_ASSIGN(Pipe err_pipe, make_pipe());

  // A child the table could not follow would outlive the program: none starts.
  std::atomic<pid_t>* slot = reserve_slot();
  if (!slot) return err(IoError::described("too many child processes running at once"));
  pid_t pid = -1;
  int rc = spawn_child(spec, launch.program, launch.env_entries, in_read.get(), out_pipe.write.get(), err_pipe.write.get(),
                       captured, pid, slot);
  in_read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (rc != 0) {
    release_slot(slot);
    return err(IoError::from_errno(rc));
  }
  note_running(slot, pid);

  started.state = std::make_shared<ChildState>();
  started.state->pid = pid;
  // Nobody else reaps our children, so the pid is still this child's here.
  // (through syscall: this glibc declares pidfd_open without C linkage; close-on-exec is set)
  started.state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (started.in) set_nonblocking(started.in.get());
  started.out = std::move(out_pipe.read);
  started.err = std::move(err_pipe.read);
  return started;
}

}  // namespace tarnwick::detail
