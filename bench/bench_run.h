#pragma once
// What one run of a benchmark makes, and the environment its git runs in.
//
// start_run() gives git and libgit2 the git test kit's isolated environment (a home and a
// global configuration of the run's own, no system configuration, fixed names and dates),
// but with the machine's own PATH, so the git timed is the real one and not the kit's
// recording shim. Every folder the run makes (run_folder) lies in that environment's
// folder, and the folder goes when the run ends, whichever way: at a normal end or an
// exit() (a failed git, a refused command line) the program removes it itself; after a
// signal (Ctrl-C, SIGTERM), an uncaught exception, an abort or a kill outright, a small
// process started with the run, which waits for the program's end, removes it.
#include <filesystem>
#include <string>

namespace tarnwick::bench {

namespace fs = std::filesystem;

// Sets the run up; later calls do nothing. Call it once the command line is read, before any
// thread or child is started.
void start_run();

// A new empty folder of this run, named after `name` (starts the run where needed).
fs::path run_folder(const std::string& name);

}  // namespace tarnwick::bench
