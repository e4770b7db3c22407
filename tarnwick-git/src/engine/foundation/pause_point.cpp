/*
 * Keeps the hook in one atomic pointer, so that one thread can change it while others pass through
 * points.
 */
#include "engine/foundation/pause_point.h"

#ifdef TARNWICK_PAUSE_POINTS
#include <atomic>

namespace tarnwick::git {
namespace {

std::atomic<PauseHook> installed{nullptr};

}  // namespace

void set_pause_hook(PauseHook hook) { installed.store(hook); }

void pause_point(std::string_view name) {
  if (const PauseHook hook = installed.load(std::memory_order_acquire)) hook(name);
}

}  // namespace tarnwick::git
#endif
