#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/allocator_bounds.h"
#include "lib/run.h"
#include "tarnwick/base/process.h"

int main(int argc, char** argv) {
  tarnwick::app::bound_the_allocator();
  // No git child may ever ask for input: every later process inherits these.
  const char* vars[][2] = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}};
  for (auto& v : vars) {
    if (setenv(v[0], v[1], 1) != 0) {
      std::fprintf(stderr, "failed to set environment variable `%s` to `%s`: %s\n", v[0], v[1], std::strerror(errno));
      return 101;
    }
  }
  // Before any thread: whatever way the program ends, no git it started, nor anything git
  // started, goes on after it.
  if (auto watchdog = tarnwick::start_child_watchdog(); !watchdog.ok())
    std::fprintf(stderr, "failed to start the watchdog of git's processes: %s\n", watchdog.error().text().c_str());
  return tarnwick::app::run(argc, argv);
}
