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
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "tarnwick/base/text.h"

extern char** environ;

namespace tarnwick {
namespace {

// The captured children still running, by pid (each one leads its own process group), so
// that they can be ended when the program goes. Slots are taken and freed without a lock:
// the exit handlers, a signal handler among them, may read them at any moment.
constexpr std::size_t kLiveSlots = 512;
std::atomic<pid_t> g_live[kLiveSlots];

void note_running(pid_t pid) {
  for (auto& slot : g_live) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

// Called before the child is reaped, while its pid is still its own.
void note_ended(pid_t pid) {
  for (auto& slot : g_live) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void kill_running_groups() {
  for (auto& slot : g_live) {
    pid_t pid = slot.load();
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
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

// Whether the child has ended, without reaping it (so its pid still names it and its
// group); `block` waits for the end. True too when there is nothing to wait for.
bool child_ended(pid_t pid, bool block = false) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0)
    if (errno != EINTR) return true;
  return info.si_pid == pid;
}

// The bytes that the processes of a group have read so far, of any descriptor, as the
// kernel counts them ("rchar" in /proc/<pid>/io); 0 where it does not say.
unsigned long long group_read_bytes(pid_t group) {
  unsigned long long total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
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
    if (at != std::string_view::npos) total += std::strtoull(std::string(io.substr(at + 7, 24)).c_str(), nullptr, 10);
  }
  ::closedir(proc);
  return total;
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

// What every start needs: the checked spec (one that may give the child bytes to read only
// where `takes_stdin`), the child's environment, and the program found on its search path.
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

Result<ProcessOutput, IoError> run_process(const ProcessSpec& spec) {
  TRY_ASSIGN(Launch launch, prepare_launch(spec, true));

  Fd in_read, in_write;
  if (spec.stdin_bytes) {
    TRY_ASSIGN(Pipe p, make_pipe());
    in_read = std::move(p.read);
    in_write = std::move(p.write);
  } else {
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return err(IoError::from_current_errno());
    in_read = Fd(null_fd);
  }
  TRY_ASSIGN(Pipe out_pipe, make_pipe());
  TRY_ASSIGN(Pipe err_pipe, make_pipe());

  pid_t pid = -1;
  int rc = spawn_child(spec, launch.program, launch.env_entries, in_read.get(), out_pipe.write.get(), err_pipe.write.get(),
                       true, pid);
  in_read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (rc != 0) return err(IoError::from_errno(rc));
  note_running(pid);

  ProcessOutput result;
  std::optional<IoError> failure;
  std::size_t written = 0;
  const std::string empty;
  const std::string& input = spec.stdin_bytes ? *spec.stdin_bytes : empty;
  if (in_write) {
    if (input.empty())
      in_write.reset();
    else
      set_nonblocking(in_write.get());
  }

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // Silence is counted from the later of the last byte heard and the last time the group
  // was seen reading: a transfer whose progress git reports only now and then (a large
  // packet on a slow line) reads all along. The count is looked at every eighth of the
  // limit while nothing is heard.
  auto last_heard = started, last_read_seen = started, last_looked = started;
  unsigned long long last_read = 0;
  const auto look_every = spec.inactivity
                              ? std::max<ProcessClock::duration>(*spec.inactivity / 8, std::chrono::milliseconds(100))
                              : ProcessClock::duration::zero();
  // Milliseconds until the nearer limit or look (-1: none); at 0 the limit that passed is marked.
  auto remaining_ms = [&]() -> int {
    if (!spec.deadline && !spec.inactivity) return -1;
    const auto now = Clock::now();
    long long left = 1LL << 30;
    if (spec.deadline) {
      long long d = std::chrono::ceil<std::chrono::milliseconds>(*spec.deadline - (now - started)).count();
      if (d <= 0) result.timed_out = true;
      left = std::min(left, d);
    }
    if (spec.inactivity) {
      if (now - last_heard >= look_every && now - last_looked >= look_every) {
        last_looked = now;
        unsigned long long read = group_read_bytes(pid);
        if (read != last_read) {
          last_read = read;
          last_read_seen = now;
        }
      }
      const auto quiet_since = std::max(last_heard, last_read_seen);
      long long q = std::chrono::ceil<std::chrono::milliseconds>(*spec.inactivity - (now - quiet_since)).count();
      if (q <= 0 && !result.timed_out) result.stalled = true;
      const auto next_look = std::max(last_heard, last_looked) + look_every;
      long long look = std::chrono::ceil<std::chrono::milliseconds>(next_look - now).count();
      left = std::min({left, q, std::max<long long>(look, 1)});
    }
    return left <= 0 ? 0 : static_cast<int>(left);
  };
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  auto keep = [&](std::string& into, const char* data, std::size_t size) {
    if (spec.output_cap && into.size() + size > *spec.output_cap) {
      into.append(data, *spec.output_cap - into.size());
      result.truncated = true;
    } else {
      into.append(data, size);
    }
  };

  char buf[65536];
  while (!failure && (out_pipe.read || err_pipe.read || in_write)) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_pipe.read) { out_i = n; fds[n++] = {out_pipe.read.get(), POLLIN, 0}; }
    if (err_pipe.read) { err_i = n; fds[n++] = {err_pipe.read.get(), POLLIN, 0}; }
    if (in_write) { in_i = n; fds[n++] = {in_write.get(), POLLOUT, 0}; }
    int wait_ms = remaining_ms();
    if (wait_ms == 0) {
      // A stalled child is asked to end first, so that git removes its lock files and a
      // clone's half-made folder; whatever is left of the group goes a moment later.
      if (result.stalled) {
        ::kill(-pid, SIGTERM);
        for (int i = 0; i < 500 && !child_ended(pid); ++i) ::usleep(2000);
      }
      kill_group();
      break;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = IoError::from_current_errno();
      break;
    }
    auto drain = [&](int index, Fd& fd, std::string& into) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        keep(into, buf, static_cast<std::size_t>(got));
        last_heard = Clock::now();
      } else if (got == 0)
        fd.reset();
      else if (errno != EINTR && errno != EAGAIN)
        failure = IoError::from_current_errno();
    };
    drain(out_i, out_pipe.read, result.out);
    drain(err_i, err_pipe.read, result.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in_write.get(), input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        if (written == input.size()) in_write.reset();
      } else if (put == 0) {
        failure = IoError::described("failed to write whole buffer");
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = IoError::from_current_errno();
      }
    }
  }
  // Closing our ends first lets a child blocked on a pipe finish, so the wait never hangs.
  in_write.reset();
  out_pipe.read.reset();
  err_pipe.read.reset();
  // The child's end is awaited without reaping it, so its pid still names it and its group
  // while it is let go of.
  if (spec.deadline || spec.inactivity) {
    // A bounded wait: poll for the exit until the limit, then end the whole group.
    while (!child_ended(pid)) {
      if (remaining_ms() == 0) {
        kill_group();
        break;
      }
      ::usleep(2000);
    }
    ::kill(-pid, SIGKILL);  // grandchildren left in the child's group
  } else {
    child_ended(pid, true);
  }
  note_ended(pid);
  int status = wait_child(pid);
  if (failure && !result.timed_out && !result.stalled) return err(*failure);
  if (status < 0) return err(IoError::from_current_errno());
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

// ---------------------------------------------------------------------------------------
// Piped children.

namespace detail {

// What the child's owner and the pipe ends share: the child's pid, a descriptor that
// becomes readable once the child has ended (a pidfd; -1 when the kernel gives none, then
// the ends look every few milliseconds), and whether the child has been reaped. After the
// reap the pid may belong to someone else, so nothing is signalled any more.
struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;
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

  // Whether the child has ended (a zombie or reaped), without waiting.
  bool ended() {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }
    std::lock_guard<std::mutex> g(mutex);
    if (reaped) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }

  // Kills what is left of the child's process group. The child is not reaped yet, so its
  // pid, which is the group's id, still names it.
  void end_group() {
    std::lock_guard<std::mutex> g(mutex);
    if (!reaped) ::kill(-pid, SIGKILL);
  }

  // Ends the group and the child (a child that has already ended is a zombie, so its pid
  // is still its group's id) and reaps it. Caller holds `mutex`.
  void reap_locked() {
    ::kill(-pid, SIGKILL);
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
};

}  // namespace detail

namespace {

// Milliseconds left until `until` for poll, rounded up so a wait never ends early; capped
// at a short slice when the child's end cannot be polled for.
int poll_ms(ProcessClock::time_point until, bool can_poll_end) {
  auto left = until - ProcessClock::now();
  if (left <= ProcessClock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (!can_poll_end) ms = std::min<long long>(ms, 20);
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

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
  const bool can_poll_end = state_->pidfd >= 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {state_->pidfd, POLLIN, 0}};
    int ready = ::poll(fds, can_poll_end ? 2 : 1, poll_ms(until, can_poll_end));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_current_errno());
    }
    if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put == 0) return err(IoError::described("failed to write whole buffer"));
      if (errno != EINTR && errno != EAGAIN) return err(IoError::from_current_errno());
      continue;
    }
    // Nobody will read the rest once the child is gone.
    if ((can_poll_end && (fds[1].revents & POLLIN)) || (!can_poll_end && state_->ended()))
      return err(IoError::from_errno(EPIPE));
    if (ProcessClock::now() >= until) return err(IoError::from_errno(ETIMEDOUT));
  }
  return Unit{};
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
  const bool can_poll_end = state_->pidfd >= 0;
  while (!left_after_end_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {state_->pidfd, POLLIN, 0}};
    int ready = ::poll(fds, can_poll_end ? 2 : 1, poll_ms(until, can_poll_end));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_current_errno());
    }
    if ((can_poll_end && (fds[1].revents & POLLIN)) || (!can_poll_end && state_->ended())) {
      // The child is gone, and everything it wrote is in the pipe now. Its group goes too,
      // so a grandchild cannot hold the pipe open; what is there now is all that is read.
      state_->end_group();
      int pending = 0;
      if (::ioctl(fd_, FIONREAD, &pending) < 0 || pending < 0) pending = 0;
      left_after_end_ = static_cast<std::size_t>(pending);
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(fd_, into, capacity);
      if (got >= 0) return ReadResult{static_cast<std::size_t>(got), false};
      if (errno == EINTR || errno == EAGAIN) continue;
      return err(IoError::from_current_errno());
    }
    if (ProcessClock::now() >= until) return ReadResult{0, true};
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
  TRY_ASSIGN(Launch launch, prepare_launch(spec, false));

  TRY_ASSIGN(Pipe in_pipe, make_pipe());
  TRY_ASSIGN(Pipe out_pipe, make_pipe());
  TRY_ASSIGN(Pipe err_pipe, make_pipe());

  pid_t pid = -1;
  // Its ends may be read on other threads after the starting one has gone, so this child
  // does not end with its thread; it ends with the program.
  int rc = spawn_child(spec, launch.program, launch.env_entries, in_pipe.read.get(), out_pipe.write.get(),
                       err_pipe.write.get(), false, pid);
  in_pipe.read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (rc != 0) return err(IoError::from_errno(rc));
  note_running(pid);

  auto state = std::make_shared<detail::ChildState>();
  state->pid = pid;
  // Nobody else reaps our children, so the pid is still this child's here.
  // (through syscall: this glibc declares pidfd_open without C linkage; close-on-exec is set)
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  set_nonblocking(in_pipe.write.get());

  PipedChild child;
  child.state_ = state;
  child.in_ = ChildInput(in_pipe.write.release(), state);
  child.out_ = ChildOutput(out_pipe.read.release(), state);
  child.err_ = ChildOutput(err_pipe.read.release(), state);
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
  if (!state_) return;
  std::lock_guard<std::mutex> g(state_->mutex);
  if (!state_->reaped) state_->reap_locked();
}

Result<std::optional<ExitStatus>, IoError> PipedChild::wait_until(ProcessClock::time_point until) {
  if (!state_) return err(IoError::from_errno(ECHILD));
  const bool can_poll_end = state_->pidfd >= 0;
  while (true) {
    {
      std::lock_guard<std::mutex> g(state_->mutex);
      if (state_->reaped) return state_->outcome_locked();
    }
    bool ended = false;
    if (can_poll_end) {
      pollfd p{state_->pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, poll_ms(until, true));
      if (r < 0 && errno != EINTR) return err(IoError::from_current_errno());
      ended = r > 0 && (p.revents & POLLIN);
    } else {
      ended = state_->ended();
      if (!ended && ProcessClock::now() < until) ::usleep(static_cast<useconds_t>(poll_ms(until, false)) * 1000);
    }
    if (ended) {
      std::lock_guard<std::mutex> g(state_->mutex);
      if (!state_->reaped) state_->reap_locked();  // a zombie: the group goes, then the reap
      return state_->outcome_locked();
    }
    if (ProcessClock::now() >= until) return std::optional<ExitStatus>();
  }
}

}  // namespace tarnwick
