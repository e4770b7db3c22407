#include "process/live_children.h"

#include <signal.h>
#include <sys/wait.h>

#include <ctime>

#include <cstdlib>
#include <mutex>

namespace tarnwick::detail {
namespace {

// Slots are taken and freed without a lock: the exit handlers, a signal handler among them,
// may read them at any moment, and so may the watchdog, which shares the table once it runs.
std::atomic<pid_t> g_own_slots[kLiveSlots];
std::atomic<std::atomic<pid_t>*> g_live{g_own_slots};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the table is shared with another process");
// A slot taken for a child that is starting: no pid, so nothing is signalled for it.
constexpr pid_t kReserved = -1;

// The groups of the children still running are asked to end (SIGTERM: git removes its lock
// files on it, as on an interrupt), each child is given a moment to end, and what is left of
// the groups is killed. Once ended a group is let go of, so the watchdog does not go after it
// again. Only calls a signal handler may make: this runs in one.
void end_running_groups() {
  std::atomic<pid_t>* slots = g_live.load();
  pid_t asked[kLiveSlots];
  bool any = false;
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    const pid_t pid = slots[i].load();
    asked[i] = pid > 0 && ::kill(-pid, SIGTERM) == 0 ? pid : 0;
    any = any || asked[i] > 0;
  }
  // The child itself is what holds git's locks: once it has ended (seen without reaping it,
  // so its pid still names it), or is not ours to wait for, the rest of its group goes.
  for (int waited = 0; any && waited < 50; ++waited) {
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    any = false;
    for (std::size_t i = 0; i < kLiveSlots; ++i) {
      if (asked[i] <= 0) continue;
      siginfo_t info{};
      const int rc = ::waitid(P_PID, static_cast<id_t>(asked[i]), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc != 0 || info.si_pid == asked[i]) {
        ::kill(-asked[i], SIGKILL);
        asked[i] = 0;
      }
      any = any || asked[i] > 0;
    }
  }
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
  end_running_groups();
  ::raise(sig);  // the handler was reset on entry: the default action follows on return
}

}  // namespace

std::atomic<pid_t>* reserve_slot() {
  std::atomic<pid_t>* slots = g_live.load();
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t none = 0;
    if (slots[i].compare_exchange_strong(none, kReserved)) return &slots[i];
  }
  return nullptr;
}

void release_slot(std::atomic<pid_t>* slot) { slot->store(0); }

void note_running(std::atomic<pid_t>* slot, pid_t pid) { slot->store(pid); }

void note_ended(pid_t pid) {
  std::atomic<pid_t>* slots = g_live.load();
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    pid_t mine = pid;
    if (slots[i].compare_exchange_strong(mine, 0)) return;
  }
}

std::atomic<pid_t>* live_slots() { return g_live.load(); }
void share_live_slots(std::atomic<pid_t>* shared) { g_live.store(shared); }

void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    std::atexit([] { end_running_groups(); });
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

}  // namespace tarnwick::detail
