#include "process/live_children.h"

#include <signal.h>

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

}  // namespace tarnwick::detail
