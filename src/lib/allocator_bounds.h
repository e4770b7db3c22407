#pragma once

namespace tarnwick::app {
// Bounds what glibc keeps of freed memory; called once, before any thread starts, by the
// program and by the benchmarks that time its commands, so both run under the same policy.
void bound_the_allocator();
}  // namespace tarnwick::app
