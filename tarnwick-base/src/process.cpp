#include "tarnwick/base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <chrono>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tarnwick/base/text.h"

extern char** environ;

namespace tarnwick {
namespace {

// The captured children still running, by pid (each one leads its own process group), so
// that they can be ended when the program goes. Slots are taken and freed without a lock:
// the exit handlers, a signal handler among them, may read them at any moment, and so may
// the watchdog, which shares the table once it runs.
constexpr std::size_t kLiveSlots = 512;
std::atomic<pid_t> g_own_slots[kLiveSlots];
std::atomic<std::atomic<pid_t>*> g_live{g_own_slots};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the table is shared with another process");

void note_running(pid_t pid) {
  std::atomic<pid_t>* slots = g_live.load();
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t none = 0;
    if (slots[i].compare_exchange_strong(none, pid)) return;
  }
}

// Called before the child is reaped, while its pid is still its own.
void note_ended(pid_t pid) {
  std::atomic<pid_t>* slots = g_live.load();
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t mine = pid;
    if (slots[i].compare_exchange_strong(mine, 0)) return;
  }
}

// Once killed a group is let go of, so the watchdog does not go after it again.
void kill_running_groups() {
  std::atomic<pid_t>* slots = g_live.load();
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t pid = slots[i].load();
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      slots[i].compare_exchange_strong(pid, 0);
    }
  }
}

extern "C" void end_children_then_die(int sig) {
  kill_running_groups();
  ::raise(sig);  // the handler was reset on entry: the default action follows on return
}

// SIGPIPE ignored, and the running children ended at exit and on the signals that end the
// program by default (those somebody else handles are left to them).
void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    std::atexit([] { kill_running_groups(); });
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = end_children_then_die;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

// A file descriptor closed when its owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(IoError::from_current_errno());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}


bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> search_path(const std::string& name, const char* path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::string path = path_value ? path_value : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty or relative entry names a folder relative to the caller's working folder,
    // while the child resolves the same text in its own: such entries are never searched.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The parent's environment with the edits applied, in its original order.
std::vector<std::string> child_environment(const ProcessSpec& spec, std::optional<std::string>& path_value) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : spec.env) {
    std::string prefix = name + "=";
    std::vector<std::string> kept;
    kept.reserve(entries.size() + 1);
    for (auto& entry : entries)
      if (entry.compare(0, prefix.size(), prefix) != 0) kept.push_back(std::move(entry));
    if (value) kept.push_back(prefix + *value);
    entries = std::move(kept);
  }
  for (const auto& entry : entries)
    if (entry.compare(0, 5, "PATH=") == 0) path_value = entry.substr(5);
  return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// What each process of a group has read so far, of any descriptor, as the kernel counts
// it ("rchar" in /proc/<pid>/io), by pid; a process that does not say is left out.
std::map<pid_t, unsigned long long> group_reads(pid_t group) {
  std::map<pid_t, unsigned long long> reads;
  DIR* proc = ::opendir("/proc");
  if (!proc) return reads;
  char path[64];
  char text[1024];
  auto read_text = [&](const char* file) -> std::string_view {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::string_view(text, static_cast<std::size_t>(got)) : std::string_view();
  };
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold anything but ends at the last ')'.
    std::string_view stat = read_text(path);
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) continue;
    long long ppid = 0, pgrp = 0;
    char state = 0;
    if (std::sscanf(std::string(stat.substr(close + 1)).c_str(), " %c %lld %lld", &state, &ppid, &pgrp) != 3 ||
        pgrp != group)
      continue;
    std::snprintf(path, sizeof path, "/proc/%s/io", entry->d_name);
    std::string_view io = read_text(path);
    std::size_t at = io.find("rchar: ");
    if (at != std::string_view::npos)
      reads[static_cast<pid_t>(std::atoi(entry->d_name))] = std::strtoull(std::string(io.substr(at + 7, 24)).c_str(), nullptr, 10);
  }
  ::closedir(proc);
  return reads;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The refusals made before anything starts.
Result<Unit, IoError> check_spec(const ProcessSpec& spec) {
  if (spec.argv.empty()) return err(IoError::described("no program given"));
  for (const auto& a : spec.argv)
    if (has_nul(a)) return err(IoError::from_errno(EINVAL));
  for (const auto& [name, value] : spec.env)
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || (value && has_nul(*value)))
      return err(IoError::from_errno(EINVAL));
  if (spec.cwd && has_nul(*spec.cwd)) return err(IoError::from_errno(EINVAL));
  return Unit{};
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) { return search_path(name, std::getenv("PATH")); }

namespace {

// What the child of a start that ends with its thread needs, made before the clone: the
// child only makes system calls on it.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // none: the parent's
  int fds[3];
  pid_t parent;
  int failure = 0;  // the errno of the step that failed in the child
};

// Puts `fd` on `target` for exec; an fd already there loses its close-on-exec flag.
bool place_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child's side, in the parent's memory while the parent waits (CLONE_VFORK): a
// session of its own, SIGKILL once the thread that started it ends, default signal
// handling, the three streams and nothing else open, then the program.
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
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != setup->parent) ::_exit(127);  // the starter is gone already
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

// Starts the program in a session of its own with default signal handling and an empty
// signal mask, its standard streams on the three descriptors and nothing else inherited.
// With `ends_with_thread` the kernel kills the child when the calling thread ends, so the
// caller must outlive the child on this thread (run_process waits for it in the call).
// Returns 0 or the errno of the failure; `pid` is set on success.
static int spawn_child(const ProcessSpec& spec, const std::string& program, std::vector<std::string>& env_entries, int in_fd,
                int out_fd, int err_fd, bool ends_with_thread, pid_t& pid) {
  std::vector<std::string> argv_copy = spec.argv;
  auto argv = c_strings(argv_copy);
  auto envp = c_strings(env_entries);
  pid = -1;
  if (ends_with_thread) {
    ChildSetup setup{program.c_str(), argv.data(), envp.data(), spec.cwd ? spec.cwd->c_str() : nullptr,
                     {in_fd, out_fd, err_fd}, ::getpid()};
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

namespace {

// What every start needs: the checked description of the run (one that may give the child
// bytes to read only where `takes_stdin`), the child's environment, and the program found on
// its search path.
struct Launch {
  std::vector<std::string> env_entries;
  std::string program;
};
Result<Launch, IoError> prepare_launch(const ProcessSpec& spec, bool takes_stdin) {
  prepare_process_once();
  TRY(check_spec(spec));
  if (spec.stdin_bytes && !takes_stdin) return err(IoError::from_errno(EINVAL));
  Launch launch;
  std::optional<std::string> path_value;
  launch.env_entries = child_environment(spec, path_value);
  auto program = search_path(spec.argv[0], path_value ? path_value->c_str() : nullptr);
  if (!program) return err(IoError::from_errno(ENOENT));
  launch.program = std::move(*program);
  return launch;
}

}  // namespace

Result<int, IoError> spawn_detached(const ProcessSpec& spec) {
  TRY_ASSIGN(Launch launch, prepare_launch(spec, false));

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return err(IoError::from_current_errno());

  pid_t pid = -1;
  int rc = spawn_child(spec, launch.program, launch.env_entries, null_fd.get(), null_fd.get(), null_fd.get(), false, pid);
  if (rc != 0) return err(IoError::from_errno(rc));
  // The waiter lives as long as the child; at our exit the child goes on, adopted by init.
  try {
    std::thread([pid] { wait_child(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, and init reaps it once we are gone.
  }
  return static_cast<int>(pid);
}

// ---------------------------------------------------------------------------------------
// The watchdog.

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
  // files, and what is left of their groups a second later is killed.
  bool any = false;
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t pid = slots[i].load();
    if (pid > 0 && ::kill(-pid, SIGTERM) == 0) any = true;
  }
  for (int waited = 0; any && waited < 50; ++waited) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    any = false;
    for (std::size_t i = 0; i < kLiveSlots && !any; ++i) {
      pid_t pid = slots[i].load();
      if (pid > 0 && ::kill(-pid, 0) == 0) any = true;
    }
  }
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t pid = slots[i].load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
  ::_exit(0);
}

}  // namespace

Result<Unit, IoError> start_child_watchdog() {
  static std::mutex once;
  static bool started = false;
  std::lock_guard<std::mutex> g(once);
  if (started) return Unit{};
  prepare_process_once();
  constexpr std::size_t kSize = kLiveSlots * sizeof(std::atomic<pid_t>);
  void* shared = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return err(IoError::from_current_errno());
  auto* slots = static_cast<std::atomic<pid_t>*>(shared);
  std::atomic<pid_t>* own = g_live.load();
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
  g_live.store(slots);
  started = true;
  return Unit{};
}

// ---------------------------------------------------------------------------------------
// Children the program drives: run_process's and PipedChild's. Both start the same way,
// and one loop, the pump, feeds their input, reads their outputs and watches their end and
// every limit.

namespace detail {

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

  Result<std::optional<ExitStatus>, IoError> outcome_locked() const {
    if (wait_error) return err(IoError::from_errno(wait_error));
    return std::optional<ExitStatus>(status);
  }

  ~ChildState() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // Whether the child has ended (a zombie or reaped), without waiting: how its end is
  // looked for where there is no pidfd to poll.
  bool ended() {
    std::lock_guard<std::mutex> g(mutex);
    if (reaped) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }

  // Waits for the child's end without reaping it.
  void await_end() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  // Kills what is left of the child's process group. The child is not reaped yet, so its
  // pid, which is the group's id, still names it.
  void end_group() {
    std::lock_guard<std::mutex> g(mutex);
    if (!reaped) ::kill(-pid, SIGKILL);
  }

  // Ends the child (a child that has already ended is a zombie, so its pid is still its
  // group's id) and its group, as said, and reaps it. Caller holds `mutex`.
  void reap_locked() {
    if (group_ends_at_reap) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    note_ended(pid);
    int raw = wait_child(pid);
    reaped = true;
    if (raw < 0) wait_error = errno;
    if (raw >= 0 && WIFEXITED(raw))
      status.exit_code = WEXITSTATUS(raw);
    else if (raw >= 0 && WIFSIGNALED(raw))
      status.signal = WTERMSIG(raw);
  }

  // Reaps the child unless that is done already; the status it left.
  Result<std::optional<ExitStatus>, IoError> reap() {
    std::lock_guard<std::mutex> g(mutex);
    if (!reaped) reap_locked();
    return outcome_locked();
  }
};

}  // namespace detail

namespace {

// A started child and our ends of its standard streams (no input end when its input is
// /dev/null).
struct Started {
  std::shared_ptr<detail::ChildState> state;
  Fd in, out, err;
};

enum class StartKind {
  // run_process's: its input is the caller's bytes or /dev/null, and it is awaited in the
  // call that starts it, so it ends with the starting thread.
  captured,
  // PipedChild's: its three streams on pipes; its ends may be read on other threads after
  // the starting one has gone, so it does not end with its thread but with the program.
  piped,
};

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

  pid_t pid = -1;
  int rc = spawn_child(spec, launch.program, launch.env_entries, in_read.get(), out_pipe.write.get(), err_pipe.write.get(),
                       captured, pid);
  in_read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (rc != 0) return err(IoError::from_errno(rc));
  note_running(pid);

  started.state = std::make_shared<detail::ChildState>();
  started.state->pid = pid;
  // Nobody else reaps our children, so the pid is still this child's here.
  // (through syscall: this glibc declares pidfd_open without C linkage; close-on-exec is set)
  started.state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (started.in) set_nonblocking(started.in.get());
  started.out = std::move(out_pipe.read);
  started.err = std::move(err_pipe.read);
  return started;
}

long long ceil_ms(ProcessClock::duration d) { return std::chrono::ceil<std::chrono::milliseconds>(d).count(); }

// The watch on a child's progress. The run moves when its outputs give bytes or the
// processes of its group read some (a transfer whose progress git reports only now and then,
// a large packet on a slow line, reads all along); it is quiet from the last moment it had
// moved `enough` bytes, counted together since the moment before, and stalls once it has
// been quiet for the bound. (With `enough` at 1 every byte counts: the bound is on silence.)
// What the group has read is looked at every eighth of the bound while the run is quiet.
class Silence {
 public:
  Silence(pid_t group, std::chrono::milliseconds bound, std::size_t enough)
      : group_(group),
        bound_(bound),
        look_every_(std::max<ProcessClock::duration>(bound / 8, std::chrono::milliseconds(100))),
        enough_(std::max<std::size_t>(enough, 1)),
        last_reads_(group_reads(group)) {}

  void heard(ProcessClock::time_point now, std::size_t bytes) { moved(now, bytes); }

  // Milliseconds until the bound passes or the next look (at least 1); 0 once it has passed.
  long long wait_ms(ProcessClock::time_point now) {
    if (now - quiet_since_ >= look_every_ && now - last_looked_ >= look_every_) {
      last_looked_ = now;
      // What each process read since the last look; one that is new read all it has since.
      // A process that ends takes nothing away.
      auto reads = group_reads(group_);
      unsigned long long more = 0;
      for (const auto& [pid, read] : reads) {
        auto before = last_reads_.find(pid);
        unsigned long long was = before == last_reads_.end() ? 0 : before->second;
        if (read > was) more += read - was;
      }
      last_reads_ = std::move(reads);
      moved(now, more);
    }
    long long left = ceil_ms(bound_ - (now - quiet_since_));
    if (left <= 0) return 0;
    long long look = ceil_ms(std::max(quiet_since_, last_looked_) + look_every_ - now);
    return std::min(left, std::max<long long>(look, 1));
  }

 private:
  void moved(ProcessClock::time_point now, unsigned long long bytes) {
    moved_ += bytes;
    if (moved_ >= enough_) {
      moved_ = 0;
      quiet_since_ = now;
    }
  }

  pid_t group_;
  ProcessClock::duration bound_, look_every_;
  unsigned long long enough_;
  unsigned long long moved_ = 0;  // bytes since the run was last counted as moving
  std::map<pid_t, unsigned long long> last_reads_;  // what each process had read when last looked at
  ProcessClock::time_point quiet_since_ = ProcessClock::now(), last_looked_ = quiet_since_;
};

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
  stalled,      // `silence` has passed its bound
};

// One errand of the pump. Given no ends, it waits for the child's end or a limit.
struct PumpJob {
  PumpInput in;
  PumpOutput out, err;
  bool one_read = false;    // done after the first read of an output
  bool watch_exit = false;  // return once the child has ended, before anything else is served
  std::optional<ProcessClock::time_point> until;
  Silence* silence = nullptr;
};

// The one loop over a child's pipes: waits on the ends of the job (and the child's end), serves
// those that are ready, and returns once the job is done, the child has ended or a limit has
// passed. At a limit the ends are looked at once more without waiting, so a read or write that
// completes is used even then.
Result<Pumped, IoError> pump(detail::ChildState& child, PumpJob& job) {
  const bool poll_end = job.watch_exit && child.pidfd >= 0;
  const bool has_ends = job.in.fd >= 0 || job.out.fd >= 0 || job.err.fd >= 0;
  std::optional<Pumped> passed_before;
  while (true) {
    if (job.in.fd >= 0 && job.in.written == job.in.bytes.size()) {
      if (job.in.close_when_written) job.in.close_when_written->reset();
      job.in.fd = -1;
    }
    if (has_ends && job.in.fd < 0 && job.out.fd < 0 && job.err.fd < 0) return Pumped::done;
    if (passed_before) return *passed_before;

    const auto now = ProcessClock::now();
    std::optional<Pumped> passed;
    long long wait = -1;  // milliseconds; -1: no limit
    auto bound = [&](long long ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (job.until) {
      long long left = ceil_ms(*job.until - now);
      if (left <= 0) passed = Pumped::timed_out;
      bound(std::max(left, 0LL));
    }
    if (job.silence) {
      long long left = job.silence->wait_ms(now);
      if (left == 0 && !passed) passed = Pumped::stalled;
      bound(left);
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
      else if (job.silence)
        job.silence->heard(ProcessClock::now(), static_cast<std::size_t>(got));
      output.take(static_cast<std::size_t>(got));
      return true;
    };
    TRY_ASSIGN(bool read_out, drain(out_i, job.out));
    if (read_out && job.one_read) return Pumped::done;
    TRY_ASSIGN(bool read_err, drain(err_i, job.err));
    if (read_err && job.one_read) return Pumped::done;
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

}  // namespace

Result<ProcessOutput, IoError> run_process(const ProcessSpec& spec) {
  TRY_ASSIGN(Started child, start_child(spec, StartKind::captured));
  detail::ChildState& state = *child.state;
  const pid_t pid = state.pid;
  // With a limit, whatever is left of the child's process group is killed when the run ends.
  state.group_ends_at_reap = spec.deadline || spec.inactivity;

  ProcessOutput result;
  std::optional<Silence> silence;
  if (spec.inactivity) silence.emplace(pid, *spec.inactivity, spec.inactivity_bytes);
  auto keep = [&](std::string& into, const char* data, std::size_t size) {
    if (spec.output_cap && into.size() + size > *spec.output_cap) {
      into.append(data, *spec.output_cap - into.size());
      result.truncated = true;
    } else {
      into.append(data, size);
    }
  };
  auto note_limit = [&](Pumped why) {
    if (why == Pumped::timed_out) result.timed_out = true;
    if (why == Pumped::stalled && !result.timed_out) result.stalled = true;
    return why == Pumped::timed_out || why == Pumped::stalled;
  };
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };

  char buf[65536];
  PumpJob job;
  if (child.in) job.in = {child.in.get(), *spec.stdin_bytes, 0, &child.in};
  job.out = {child.out.get(), buf, sizeof buf, [&](std::size_t n) { keep(result.out, buf, n); }};
  job.err = {child.err.get(), buf, sizeof buf, [&](std::size_t n) { keep(result.err, buf, n); }};
  if (spec.deadline) job.until = ProcessClock::now() + *spec.deadline;
  if (silence) job.silence = &*silence;

  std::optional<IoError> failure;
  auto pumped = pump(state, job);
  if (!pumped.ok()) {
    failure = pumped.error();
  } else if (note_limit(*pumped)) {
    // A stalled child is asked to end first, so that git removes its lock files and a
    // clone's half-made folder; whatever is left of the group goes a moment later.
    if (*pumped == Pumped::stalled) {
      ::kill(-pid, SIGTERM);
      PumpJob grace;
      grace.watch_exit = true;
      grace.until = ProcessClock::now() + std::chrono::seconds(1);
      (void)pump(state, grace);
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
  end.silence = job.silence;
  auto ended = pump(state, end);
  if (ended.ok() && note_limit(*ended)) kill_group();
  auto status = state.reap();
  if (failure && !result.timed_out && !result.stalled) return err(*failure);
  if (!status.ok()) return err(std::move(status).error());
  result.exit_code = status.value()->exit_code;
  result.signal = status.value()->signal;
  return result;
}

// ---------------------------------------------------------------------------------------
// Piped children.

ChildInput::ChildInput(int fd, std::shared_ptr<detail::ChildState> state) : fd_(fd), state_(std::move(state)) {}
ChildInput::ChildInput(ChildInput&& o) noexcept : fd_(std::exchange(o.fd_, -1)), state_(std::move(o.state_)) {}
ChildInput& ChildInput::operator=(ChildInput&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    state_ = std::move(o.state_);
  }
  return *this;
}
ChildInput::~ChildInput() { close(); }
void ChildInput::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Unit, IoError> ChildInput::write_all(std::string_view bytes, ProcessClock::time_point until) {
  if (fd_ < 0) return err(IoError::from_errno(EBADF));
  PumpJob job;
  job.in = {fd_, bytes};
  job.watch_exit = true;
  job.until = until;
  TRY_ASSIGN(Pumped why, pump(*state_, job));
  if (why == Pumped::done) return Unit{};
  // Nobody will read the rest once the child is gone.
  if (why == Pumped::child_ended) return err(IoError::from_errno(EPIPE));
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
  if (fd_ < 0) return err(IoError::from_errno(EBADF));
  if (capacity == 0) return err(IoError::from_errno(EINVAL));
  if (!left_after_end_) {
    std::size_t got = 0;
    PumpJob job;
    job.out = {fd_, into, capacity, [&](std::size_t n) { got = n; }};
    job.one_read = true;
    job.watch_exit = true;
    job.until = until;
    TRY_ASSIGN(Pumped why, pump(*state_, job));
    if (why == Pumped::done) return ReadResult{got, false};
    if (why == Pumped::timed_out) return ReadResult{0, true};
    // The child is gone, and everything it wrote is in the pipe now. Its group goes too,
    // so a grandchild cannot hold the pipe open; what is there now is all that is read.
    state_->end_group();
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) < 0 || pending < 0) pending = 0;
    left_after_end_ = static_cast<std::size_t>(pending);
  }
  while (*left_after_end_ > 0) {
    ssize_t got = ::read(fd_, into, std::min(capacity, *left_after_end_));
    if (got > 0) {
      *left_after_end_ -= static_cast<std::size_t>(got);
      return ReadResult{static_cast<std::size_t>(got), false};
    }
    if (got == 0) break;
    if (errno != EINTR) return err(IoError::from_current_errno());
  }
  left_after_end_ = 0;
  return ReadResult{0, false};
}

Result<PipedChild, IoError> PipedChild::start(const ProcessSpec& spec) {
  TRY_ASSIGN(Started started, start_child(spec, StartKind::piped));
  PipedChild child;
  child.state_ = started.state;
  child.in_ = ChildInput(started.in.release(), started.state);
  child.out_ = ChildOutput(started.out.release(), started.state);
  child.err_ = ChildOutput(started.err.release(), started.state);
  return child;
}

PipedChild::PipedChild(PipedChild&& o) noexcept
    : state_(std::move(o.state_)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}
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
PipedChild::~PipedChild() { end(); }

int PipedChild::pid() const { return state_ ? static_cast<int>(state_->pid) : -1; }
ChildInput PipedChild::take_stdin() { return std::move(in_); }
ChildOutput PipedChild::take_stdout() { return std::move(out_); }
ChildOutput PipedChild::take_stderr() { return std::move(err_); }

void PipedChild::end() {
  if (state_) (void)state_->reap();
}

Result<std::optional<ExitStatus>, IoError> PipedChild::wait_until(ProcessClock::time_point until) {
  if (!state_) return err(IoError::from_errno(ECHILD));
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->reaped) return state_->outcome_locked();
  }
  PumpJob job;
  job.watch_exit = true;
  job.until = until;
  TRY_ASSIGN(Pumped why, pump(*state_, job));
  if (why != Pumped::child_ended) return std::optional<ExitStatus>();
  return state_->reap();  // a zombie: the group goes, then the reap
}

}  // namespace tarnwick
