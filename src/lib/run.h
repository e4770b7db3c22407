#pragma once

namespace tarnwick::app {
// Assembles the application on the framework and runs its event loop; returns only when
// the last window has closed (the process's exit status), or exits with 101 when start-up fails.
int run(int argc, char** argv);
// The setup hook: records whether the window "main" got its backdrop.
struct AppState;
}
