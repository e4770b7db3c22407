/*
 * Runs the same function on several threads at once, the caller's among them, and counts the
 * processors this process may use.
 */
#include "tarnwick/base/threads.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  try {
    // Starts at 1 because the caller works too: 4 means three helpers, 0 or 1 none.
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread and those started share the work.
  }
  work();
  for (auto& h : helpers) h.join();
}

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tarnwick
