#pragma once
// A named moment inside a write where the process stops when a test asks it to, so that the
// test can kill it exactly there rather than at a moment chosen by a timer. With
// TARNWICK_TEST_PAUSE_AT naming the point, the process writes one byte to the file
// descriptor that TARNWICK_TEST_PAUSE_FD names and then waits, doing nothing more, until it
// is killed. Without those variables (any run but a test's) a point costs one comparison.
#include <string_view>

namespace tarnwick::git {

void pause_point(std::string_view name);

}  // namespace tarnwick::git
