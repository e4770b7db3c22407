#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/run.h"

int main(int argc, char** argv) {
  // No git child may ever ask for input: every later process inherits these.
  const char* vars[][2] = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}};
  for (auto& v : vars) {
    if (setenv(v[0], v[1], 1) != 0) {
      std::fprintf(stderr, "failed to set environment variable `%s` to `%s`: %s\n", v[0], v[1], std::strerror(errno));
      return 101;
    }
  }
  return tarnwick::app::run(argc, argv);
}
