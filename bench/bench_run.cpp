#include "bench_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/base/process.h"
#include "tarnwick/git/testkit.h"

namespace tarnwick::bench {

namespace {

using git::testkit::IsolatedEnv;

// The write end of the pipe the remover waits on; -1 before the run starts.
int g_remover_fd = -1;

// The remover's whole life, in a child forked from the program: it only makes system calls.
// It waits for its pipe to end, which comes when the program has gone by whatever way; a
// byte read first means the program removed the folder itself, and nothing is left to do.
// Otherwise it runs `rm` on the folder until it is gone (a child of the program may still
// be writing into it for a moment).
[[noreturn]] void remover_main(int end_fd, char* const* rm_argv, const char* folder) {
  // Signals meant for the program (a terminal's Ctrl-C, a kill of its group) leave the
  // remover to see the program go; rm inherits that.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "tarnwick-bench-rm");
  int end = ::fcntl(end_fd, F_DUPFD, 3);
  if (end < 0) ::_exit(1);
  if (end != 3) ::dup2(end, 3);
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
    for (int fd = 4; fd < 1024; ++fd) ::close(fd);
  (void)!::chdir("/");
  char byte;
  ssize_t got;
  do got = ::read(3, &byte, 1);
  while (got < 0 && errno == EINTR);
  if (got == 1) ::_exit(0);
  struct stat st {};
  for (int attempt = 0; attempt < 10 && ::lstat(folder, &st) == 0; ++attempt) {
    if (attempt > 0) {
      const timespec pause{0, 200 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    const pid_t rm = ::fork();
    if (rm == 0) {
      ::execv(rm_argv[0], rm_argv);
      ::_exit(127);
    }
    if (rm > 0)
      while (::waitpid(rm, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  ::_exit(0);
}

// At a normal end or exit(): the folder removed here, then the remover told so.
void remove_at_exit() {
  if (const IsolatedEnv* env = IsolatedEnv::existing()) {
    std::error_code ignored;
    fs::remove_all(env->root(), ignored);
  }
  if (g_remover_fd >= 0) {
    const char done = 'd';
    (void)!::write(g_remover_fd, &done, 1);
    ::close(g_remover_fd);
    g_remover_fd = -1;
  }
}

void start_remover(const fs::path& folder) {
  const std::optional<std::string> rm = find_on_path("rm");
  if (!rm) throw std::runtime_error("rm is not on PATH");
  // Everything the remover needs, made before the fork.
  static std::string rm_path, rm_options = "-rf", rm_end = "--", target;
  rm_path = *rm;
  target = folder.string();
  static char* rm_argv[] = {rm_path.data(), rm_options.data(), rm_end.data(), target.data(), nullptr};
  int fds[2];
  // The write end stays with the program, close-on-exec, so no child it starts holds it.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    remover_main(fds[0], rm_argv, target.c_str());
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  g_remover_fd = fds[1];
}

}  // namespace

void start_run() {
  static std::once_flag once;
  std::call_once(once, [] {
    IsolatedEnv& env = IsolatedEnv::get();
    // The real git, not the kit's shim that records every run.
    for (const auto& [name, before] : env.replaced())
      if (name == "PATH" && before) ::setenv("PATH", before->c_str(), 1);
    // Configuration the user's environment would hand git.
    for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"}) ::unsetenv(v);
    start_remover(env.root());
    std::atexit(remove_at_exit);
    // git's own children (a filter, a hook) end with the program too.
    (void)start_child_watchdog();
  });
}

fs::path run_folder(const std::string& name) {
  start_run();
  return IsolatedEnv::get().new_folder("bench-" + name);
}

}  // namespace tarnwick::bench
