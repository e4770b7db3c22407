#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "process/child_state.h"
#include "process/launch.h"

namespace tarnwick::detail {
namespace {

// What the child needs, made before the clone: the child only makes system calls on it.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // none: the parent's
  int fds[3];
  pid_t parent;
  bool ends_with_thread;
  std::atomic<pid_t>* slot;  // the table's slot for the child, or none
  int failure = 0;  // the errno of the step that failed in the child
};

// Puts `fd` on `target` for exec; an fd already there loses its close-on-exec flag.
bool place_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child's side, in the parent's memory while the parent waits (CLONE_VFORK): a
// session of its own, SIGTERM once the thread that started it ends (where asked), default
// signal handling, the three streams and nothing else open, then the program.
int child_main(void* arg) {
  auto* setup = static_cast<ChildSetup*>(arg);
  auto fail = [&] {
    setup->failure = errno ? errno : EINVAL;
    ::_exit(127);
  };
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // refused for SIGKILL, SIGSTOP and the library's own
  }
  if (::setsid() < 0) fail();
  // Named in the table at once: the program may end before the start has returned to it
  // (the child runs as soon as it has exec'd, the starting thread only when it is scheduled).
  if (setup->slot) setup->slot->store(static_cast<pid_t>(::syscall(SYS_getpid)));
  if (setup->ends_with_thread) {
    // SIGTERM, not SIGKILL: git removes its lock files on it, as on an interrupt, where a
    // kill would leave them for every later git to refuse. One that ignores it is ended by
    // the watchdog a moment later.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail();
    if (::getppid() != setup->parent) ::_exit(127);  // the starter is gone already
  }
  // The three sources are never 0 to 2 unless they stand on their own place: the parent's
  // pipes and /dev/null are opened while its standard streams are open.
  for (int i = 0; i < 3; ++i)
    if (!place_fd(setup->fds[i], i)) fail();
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? std::min(max, 1L << 16) : 1024L); ++fd) ::close(static_cast<int>(fd));
  }
  if (setup->cwd && ::chdir(setup->cwd) != 0) fail();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup->program, setup->argv, setup->envp);
  fail();
  return 127;
}

}  // namespace

int spawn_child(const ProcessSpec& spec, const std::string& program, std::vector<std::string>& env_entries, int in_fd,
                int out_fd, int err_fd, bool ends_with_thread, pid_t& pid, std::atomic<pid_t>* slot) {
  std::vector<std::string> argv_copy = spec.argv;
  auto argv = c_strings(argv_copy);
  auto envp = c_strings(env_entries);
  pid = -1;
  ChildSetup setup{program.c_str(), argv.data(), envp.data(), spec.cwd ? spec.cwd->c_str() : nullptr,
                   {in_fd, out_fd, err_fd}, ::getpid(), ends_with_thread, slot};
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // No signal handler of ours may run in the child while it shares our memory.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t got = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (got < 0) return clone_error;
  if (setup.failure) {
    wait_child(got);
    return setup.failure;
  }
  pid = got;
  return 0;
}

}  // namespace tarnwick::detail
