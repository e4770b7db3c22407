#pragma once
// A named moment inside a write where a test can have the process stop, so that it can kill
// it exactly there rather than at a moment chosen by a timer. Only the builds that build the
// tests have them (TARNWICK_PAUSE_POINTS): there each point calls the hook that the git
// library's test binary installs (tests/pause_points.cpp), and none is installed in the
// program, which never stops at one. Elsewhere a point, its name included, compiles to
// nothing.
#include <string_view>

namespace tarnwick::git {

#ifdef TARNWICK_PAUSE_POINTS
using PauseHook = void (*)(std::string_view name);
// The hook every point calls from now on; without one (nullptr) a point costs one load.
void set_pause_hook(PauseHook hook);
void pause_point(std::string_view name);
#else
inline void pause_point(std::string_view) {}
#endif

}  // namespace tarnwick::git
