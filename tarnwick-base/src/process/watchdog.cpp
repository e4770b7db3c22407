// The watchdog of the program's captured children: a small process that outlives the
// program just long enough to end the process groups of the children it left running.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

#include "process/live_children.h"
#include "tarnwick/base/process.h"

namespace tarnwick {

using detail::kLiveSlots;

namespace {

// The watchdog's whole life, in a child forked from the program: it only makes system calls,
// so the fork may come from a program with threads. It waits for the end of its pipe, which
// comes when the program has gone by whatever way, then ends the groups of the table.
[[noreturn]] void watchdog_main(int end_fd, std::atomic<pid_t>* slots) {
  // Default handling but for the signals meant for the program (a terminal's Ctrl-C, a kill
  // of its group), which leave the watchdog to see the program go.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "tarnwick-watch");
  // Nothing of the program's kept open but the pipe (on 3), no folder held.
  int null_fd = ::open("/dev/null", O_RDWR);
  int end = ::fcntl(end_fd, F_DUPFD, 3);
  if (null_fd < 0 || end < 0) ::_exit(1);
  for (int i = 0; i < 3; ++i) ::dup2(null_fd, i);
  if (end != 3) ::dup2(end, 3);
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
    for (int fd = 4; fd < 1024; ++fd) ::close(fd);
  (void)!::chdir("/");
  char byte;
  while (true) {
    ssize_t got = ::read(3, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  // The program is gone: its children are asked to end, so that git removes its lock
  // files, and what is left of their groups a second later is killed. A group seen gone is
  // let go of at once: its id may name somebody else's group by the time the second is up.
  pid_t groups[kLiveSlots];
  bool any = false;
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t pid = slots[i].load();
    groups[i] = pid > 0 && ::kill(-pid, SIGTERM) == 0 ? pid : 0;
    any = any || groups[i] > 0;
  }
  for (int waited = 0; any && waited < 50; ++waited) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    any = false;
    for (std::size_t i = 0; i < kLiveSlots; ++i) {
      if (groups[i] > 0 && ::kill(-groups[i], 0) != 0 && errno == ESRCH) groups[i] = 0;
      any = any || groups[i] > 0;
    }
  }
  for (std::size_t i = 0; i < kLiveSlots; ++i)
    if (groups[i] > 0) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

}  // namespace

Result<Unit, IoError> start_child_watchdog() {
  static std::mutex once;
  static bool started = false;
  std::lock_guard<std::mutex> g(once);
  if (started) return Unit{};
  detail::prepare_process_once();
  constexpr std::size_t kSize = kLiveSlots * sizeof(std::atomic<pid_t>);
  void* shared = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return err(IoError::from_current_errno());
  auto* slots = static_cast<std::atomic<pid_t>*>(shared);
  std::atomic<pid_t>* own = detail::live_slots();
  for (std::size_t i = 0; i < kLiveSlots; ++i) new (&slots[i]) std::atomic<pid_t>(own[i].load());
  // The write end stays with the program, close-on-exec, so that no child it starts holds it:
  // its end comes when the program's does.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    IoError e = IoError::from_current_errno();
    ::munmap(shared, kSize);
    return err(e);
  }
  // No handler of the program's may run in the watchdog before it has set its own.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    watchdog_main(fds[0], slots);
  }
  IoError fork_error = IoError::from_current_errno();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    ::munmap(shared, kSize);
    return err(fork_error);
  }
  detail::share_live_slots(slots);
  started = true;
  return Unit{};
}

}  // namespace tarnwick
