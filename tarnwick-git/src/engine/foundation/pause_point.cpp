#include "engine/foundation/pause_point.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnwick::git {
namespace {

struct Asked {
  std::string at;
  int fd = -1;
};

// Read once: the environment is the process's own from its start.
const std::optional<Asked>& asked() {
  static const std::optional<Asked> once = []() -> std::optional<Asked> {
    const char* at = std::getenv("TARNWICK_TEST_PAUSE_AT");
    const char* fd = std::getenv("TARNWICK_TEST_PAUSE_FD");
    if (!at || !*at || !fd || !*fd) return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(fd, &end, 10);
    if (*end != '\0' || n < 0 || n > 1 << 20) return std::nullopt;
    return Asked{at, static_cast<int>(n)};
  }();
  return once;
}

}  // namespace

void pause_point(std::string_view name) {
  const auto& a = asked();
  if (!a || a->at != name) return;
  const char said = 'p';
  (void)!::write(a->fd, &said, 1);
  for (;;) ::pause();
}

}  // namespace tarnwick::git
