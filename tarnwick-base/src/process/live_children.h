#pragma once
// The table of the captured children still running (run_process's and PipedChild's), by
// pid, so that their process groups can be ended when the program goes: at exit(), on the
// signals that end the program by default, and by the watchdog once the program is gone.
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace tarnwick::detail {

inline constexpr std::size_t kLiveSlots = 512;

// Takes a slot for a child about to start, so that no child starts that the table cannot
// follow; none when every slot is taken. The slot holds no pid until the child or
// note_running names the child in it, or release_slot gives it back when the start failed.
// (The child, which shares the program's memory while it starts, writes its own pid there
// before it runs its program: a program that ends before the start has returned still ends
// it.)
std::atomic<pid_t>* reserve_slot();
void release_slot(std::atomic<pid_t>* slot);
// The child that has just started in the slot reserve_slot took (each child leads its own
// process group).
void note_running(std::atomic<pid_t>* slot, pid_t pid);
// Called before the child is reaped, while its pid is still its own.
void note_ended(pid_t pid);

// The table as it stands: the program's own, or the one it shares with the watchdog.
std::atomic<pid_t>* live_slots();
// Moves the table to memory shared with the watchdog, which holds a copy of it as it stands;
// from then on both see the same slots.
void share_live_slots(std::atomic<pid_t>* shared);

// SIGPIPE ignored, and the running children ended at exit and on the signals that end the
// program by default (those somebody else handles are left to them). Once per program.
void prepare_process_once();

}  // namespace tarnwick::detail
