#pragma once
// Work shared out among threads started for it.
#include <cstddef>
#include <functional>

namespace tarnwick {

// Runs `work` on the calling thread and on `threads - 1` helpers started for it, and returns
// once every one has ended. `work` takes its items itself (from a shared counter), so that
// every item is done however many run: a helper that cannot be started leaves its share to
// the others.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

// How many processors this process may run on (its affinity, as `taskset` sets it), at
// least one.
std::size_t usable_processors();

}  // namespace tarnwick
