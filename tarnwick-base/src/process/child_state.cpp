/*
 * Ends, awaits and reaps a captured child so that no signal goes to its pid once the reap has
 * freed it. Looking and waiting use WNOWAIT, which leaves the zombie in place and its pid taken,
 * so its group can still be killed. The reap then stores the outcome once, under the mutex, and
 * later calls answer from what is stored.
 */
#include "process/child_state.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process/live_children.h"

namespace tarnwick::detail {

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

ChildState::~ChildState() {
  if (pidfd >= 0) ::close(pidfd);
}

Result<std::optional<ExitStatus>, IoError> ChildState::outcome_locked() const {
  if (wait_error) return err(IoError::from_errno(wait_error));
  return std::optional<ExitStatus>(status);
}

bool ChildState::ended() {
  std::lock_guard<std::mutex> g(mutex);
  if (reaped) return true;
  siginfo_t info{};
  // With WNOHANG waitid also returns 0 when nothing has ended; si_pid then stays 0, so the pid
  // comparison tells the two apart.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void ChildState::await_end() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void ChildState::end_group() {
  std::lock_guard<std::mutex> g(mutex);
  if (!reaped) ::kill(-pid, SIGKILL);
}

void ChildState::reap_locked() {
  if (group_ends_at_reap) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  note_ended(pid);
  int raw = wait_child(pid);
  // Set even when the wait failed, so nothing is signalled or waited for twice.
  reaped = true;
  if (raw < 0) wait_error = errno;
  if (raw >= 0 && WIFEXITED(raw))
    status.exit_code = WEXITSTATUS(raw);
  else if (raw >= 0 && WIFSIGNALED(raw))
    status.signal = WTERMSIG(raw);
}

Result<std::optional<ExitStatus>, IoError> ChildState::reap() {
  std::lock_guard<std::mutex> g(mutex);
  if (!reaped) reap_locked();
  return outcome_locked();
}

}  // namespace tarnwick::detail
