#pragma once
// A captured child's end: how it is looked for, awaited and reaped, and what is ended with it.
#include <sys/types.h>

#include <mutex>
#include <optional>

#include "tarnwick/base/process.h"

namespace tarnwick::detail {

// Waits for the child's end and reaps it (through interruptions); its raw status, or -1
// with errno set.
int wait_child(pid_t pid);

// What the child's owner and the pipe ends share: the child's pid, a descriptor that
// becomes readable once the child has ended (a pidfd; -1 when the kernel gives none, then
// the ends look every few milliseconds), and whether the child has been reaped. After the
// reap the pid may belong to someone else, so nothing is signalled any more.
struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;
  // Whether what is left of the child's process group is killed when the child is reaped
  // (a run_process run without limits leaves it alone).
  bool group_ends_at_reap = true;
  std::mutex mutex;
  bool reaped = false;
  ExitStatus status;
  int wait_error = 0;  // the reap failed with this errno

  ChildState() = default;
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;
  ~ChildState();

  Result<std::optional<ExitStatus>, IoError> outcome_locked() const;

  // Whether the child has ended (a zombie or reaped), without waiting: how its end is
  // looked for where there is no pidfd to poll.
  bool ended();

  // Waits for the child's end without reaping it.
  void await_end();

  // Kills what is left of the child's process group. The child is not reaped yet, so its
  // pid, which is the group's id, still names it.
  void end_group();

  // Ends the child (a child that has already ended is a zombie, so its pid is still its
  // group's id) and its group, as said, and reaps it. Caller holds `mutex`.
  void reap_locked();

  // Reaps the child unless that is done already; the status it left.
  Result<std::optional<ExitStatus>, IoError> reap();
};

}  // namespace tarnwick::detail
