#include "tarnwick/base/threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread and those started share the work.
  }
  work();
  for (auto& h : helpers) h.join();
}

}  // namespace tarnwick
