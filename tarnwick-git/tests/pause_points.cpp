// The engine's pause points as this test binary answers them, when a test started it as a
// program of its own (own_test_program.h): with the point's name in kPauseAtVar, the process
// writes one byte ('p') to the file descriptor kPauseFdVar names at that point, and then
// waits, doing nothing more, until it is killed. Any other run installs nothing.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/foundation/pause_point.h"
#include "own_test_program.h"

namespace tarnwick::git::test {
namespace {

std::string asked_at;
int asked_fd = -1;

void pause_here(std::string_view name) {
  if (name != asked_at) return;
  const char said = 'p';
  (void)!::write(asked_fd, &said, 1);
  for (;;) ::pause();
}

// Read once, before any test runs: the environment is the process's own from its start.
const bool installed = [] {
  const char* at = std::getenv(kPauseAtVar);
  const char* fd = std::getenv(kPauseFdVar);
  if (!at || !*at || !fd || !*fd) return false;
  char* end = nullptr;
  const long n = std::strtol(fd, &end, 10);
  if (*end != '\0' || n < 0 || n > 1 << 20) return false;
  asked_at = at;
  asked_fd = static_cast<int>(n);
  set_pause_hook(&pause_here);
  return true;
}();

}  // namespace
}  // namespace tarnwick::git::test
