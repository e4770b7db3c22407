#pragma once
// The one way the program starts a child process.
//
// A child is described by its argument vector (never a shell string), edits to the
// inherited environment, an optional working folder and optional bytes for its standard
// input. It runs in a session of its own with no controlling terminal; standard input is
// /dev/null unless bytes are given; standard output and standard error are captured whole
// and read together, so a full pipe never blocks the child. Every descriptor the parent
// opens is close-on-exec, the child is always reaped, and SIGPIPE is ignored in the
// parent so a child that stops reading cannot kill the program.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

struct ProcessSpec {
  // argv[0] is the program: a bare name is looked up on PATH, a name with '/' is used as is.
  std::vector<std::string> argv;
  // Environment edits applied in order to a copy of the parent's environment:
  // a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child's working folder; none keeps the parent's.
  std::optional<std::string> cwd;
  // Bytes written to the child's standard input, which is then closed; none: /dev/null.
  std::optional<std::string> stdin_bytes;
  // A limit on the whole run, counted from the start: when it passes, the child's process
  // group is killed, the pipes closed and the child reaped, and the output is marked
  // timed_out. With a limit, waiting for the exit is bounded by it too, and whatever is
  // left of the child's process group when the run ends is killed. None: no limit.
  std::optional<std::chrono::milliseconds> deadline;
  // Bytes kept of each output stream; the rest is read and dropped (truncated is set).
  std::optional<std::size_t> output_cap;
};

struct ProcessOutput {
  // The exit status; none when the child was ended by a signal (then `signal` is set).
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool truncated = false;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Starts the child, feeds its input, reads both outputs to their end and waits for it.
// Fails with the system's error when the child cannot be started, its output cannot be
// read or its input cannot be written (the child is still reaped then). An argument or
// environment entry holding a NUL byte is refused before anything starts.
Result<ProcessOutput, IoError> run_process(const ProcessSpec& spec);

// Starts the child detached and returns its process id as soon as it runs: it gets a
// session of its own, /dev/null as its three standard streams and no other descriptor
// (whether close-on-exec or not); nothing is captured and nobody waits for its end in
// the caller, but a background waiter reaps it so it never stays a zombie. Fails with the
// system's error when the program cannot be found or started (exec failures included).
// `stdin_bytes` must be none.
Result<int, IoError> spawn_detached(const ProcessSpec& spec);

// The program file that PATH gives for a bare name (as run_process would run it).
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace tarnwick
