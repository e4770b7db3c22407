#pragma once
// The one way the program starts a child process.
//
// A child is described by its argument vector (never a shell string), edits to the
// inherited environment, an optional working folder and optional bytes for its standard
// input. It runs in a session of its own with no controlling terminal; standard input is
// /dev/null unless bytes are given; standard output and standard error are captured whole
// and read together, so a full pipe never blocks the child; they are read to their end, or,
// in a run bounded by progress, until the child ends: what its pipes hold then is taken,
// and a process it left running that still holds them (a hook's background job) is not
// waited for. Every descriptor the parent opens is
// close-on-exec, the child is always reaped, and SIGPIPE is ignored in the parent so a
// child that stops reading cannot kill the program.
//
// No captured child outlives the program, and each gets to clean up as on an interrupt (git
// removes its lock files on SIGTERM, and leaves them on SIGKILL): when the program exits
// (through exit() or SIGTERM, SIGINT or SIGHUP where nobody else handles them), the process
// groups of the children still running are sent SIGTERM, each child is given up to a second
// to end, and what is left is killed; a run_process child is sent SIGTERM by the kernel when
// the thread that started it ends, so even a program killed outright leaves no lock of git's
// behind. A child that ignores that signal, and what a child started itself (git's remote
// helpers, ssh, a proxy command), are reached by the watchdog, where the program starts one
// (start_child_watchdog): SIGTERM, then SIGKILL a second later.
// Detached children go on after the program, as they should.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

struct ProcessSpec {
  // argv[0] is the program: a bare name is looked up on the absolute entries of PATH (empty
  // and relative entries are skipped), a name with '/' is used as is.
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
  // A limit on silence: when neither output gives a byte and the processes of the child's
  // group read and write nothing (the kernel's counts of the bytes each has read and
  // written stand still) for this long, the group is sent SIGTERM, then SIGKILL a second
  // later, and the output is marked stalled. Such a run ends when the child does (see
  // above), and, unless it has a deadline too, one that ends on its own leaves the group
  // alone: what the child left running goes on. None: no limit.
  std::optional<std::chrono::milliseconds> inactivity;
  // What breaks that silence: at least this many bytes, given on the outputs and read or
  // written by the group together, within the limit. At 1 any byte does; more, and a run
  // that only drips (a byte now and then) is marked stalled all the same.
  std::size_t inactivity_bytes = 1;
  // Whose reads and writes count toward inactivity_bytes: every process of the group (none),
  // or only those whose program's name, as the kernel keeps it (its first 15 bytes), begins
  // with this text, so that what a transport moves for itself (an ssh client's encrypted
  // bytes, a proxy's) is left out. The outputs always count.
  std::optional<std::string> inactivity_io_programs;
  // Whether CPU time breaks the silence too, and how much of it: the processes of the group
  // together using at least this much within the limit (a zero duration: any the kernel
  // counts) keep the run going, so that work that neither writes nor reads goes on. None:
  // CPU time is no progress.
  std::optional<std::chrono::milliseconds> inactivity_cpu;
  // Bytes kept of each output stream; the rest is read and dropped (truncated is set).
  std::optional<std::size_t> output_cap;
  // Bytes kept of the error output, which is there to be shown and judged: its first half
  // and its last, from line to line, with a line "…" where the middle was left out. However
  // much a child writes there, no more is held (err_given counts it all).
  std::size_t error_kept = 512 * 1024;
  // The most either output may give: once one has given more, the run is ended as a stalled
  // one is (SIGTERM to its group, SIGKILL a second later) and the output is marked
  // over_limit, with what was given up to the limit kept (of the error output, as said).
  // None: no limit.
  std::optional<std::size_t> output_limit;
  // Where the standard output goes when it is not to be kept in `out`: each piece as it
  // arrives, up to output_limit (output_cap does not hold then). A false answer ends the run
  // as one over its limit is; the sink says why itself.
  std::function<bool(std::string_view)> out_sink;
  // The most the error output may give, where it differs from output_limit (which then
  // holds for the standard output alone). None: output_limit holds for both.
  std::optional<std::size_t> error_limit;
  // A flag whose owner gives up on the run: once it is true (looked at every 50 ms), the
  // child's group is ended as a stalled one is (SIGTERM, SIGKILL a second later) and the
  // output is marked cancelled; a flag already true when the run starts ends it at once.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Told the child's process id (which is also its process group's) once it runs, before
  // anything is read or written: for a caller that keeps a record of the run where a kill of
  // the program would leave it. run_process only.
  std::function<void(int pid)> on_started;
};

struct ProcessOutput {
  // The exit status; none when the child was ended by a signal (then `signal` is set).
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool stalled = false;  // ended for having said nothing for the `inactivity` limit
  bool over_limit = false;  // ended for giving more than `output_limit`
  bool over_limit_on_errors = false;  // and it was the error output that gave it
  std::size_t err_given = 0;  // bytes the error output gave, of which `err` holds a part
  bool cancelled = false;  // ended because `cancel` turned true
  bool truncated = false;
  // For a run that was stalled or over its limit: the names of the programs of its group,
  // and of those its child started however far down, that were running when it was
  // stopped (as the kernel keeps them, 15 bytes at most), those with no child among them
  // first: what the others were waiting for.
  std::vector<std::string> stopped_programs;
  // Of those, in the same order, the ones whose standard output is one of the run's own
  // outputs, as their parent's output or error output is. That is how git runs its hooks,
  // whatever program a hook then becomes. A transport or a filter writes to git instead.
  std::vector<std::string> stopped_with_parents_output;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Starts the child, feeds its input, reads both outputs to their end and reaps it. The
// reading is bounded by progress until the child has ended, then takes what the outputs
// still hold. Fails with the system's error when the child cannot be started, its output
// cannot be read or its input cannot be written (the child is still reaped then). An argument or environment entry holding a NUL byte is refused before
// anything starts, and so is a child the table of running children has no room for (512
// at once), which nothing could end with the program.
Result<ProcessOutput, IoError> run_process(const ProcessSpec& spec);

// Starts the child detached and returns its process id as soon as it runs: it gets a
// session of its own, /dev/null as its three standard streams and no other descriptor
// (whether close-on-exec or not); nothing is captured and nobody waits for its end in
// the caller, but a background waiter reaps it so it never stays a zombie. Fails with the
// system's error when the program cannot be found or started (exec failures included).
// `stdin_bytes` must be none.
Result<int, IoError> spawn_detached(const ProcessSpec& spec);

// Starts the watchdog of the program's captured children (run_process's and PipedChild's):
// a small process that waits for the program to end, by whatever means, killed outright
// included, then sends SIGTERM to the process group of every such child still running and
// SIGKILL a second later, and ends; after a normal exit, with no child left, it ends at
// once. Call it once at start-up, before any child is started (later calls do nothing);
// without it a program killed outright leaves its children's own children to run on.
Result<Unit, IoError> start_child_watchdog();

// The program file that PATH gives for a bare name (as run_process would run it).
std::optional<std::string> find_on_path(const std::string& name);

// ---------------------------------------------------------------------------------------
// A child driven piece by piece: its three standard streams are pipes that the caller
// writes and reads itself, each wait bounded by an instant of the monotonic clock.
//
// The child runs in a session (and so a process group) of its own. Its group is ended
// with SIGKILL when the child's exit is first seen (so a grandchild left behind cannot
// keep a pipe open or go on running) and when the PipedChild is dropped; dropping also
// reaps the child. The pipe ends handed out stay usable after the PipedChild is gone:
// once the child has ended, a read gives what it left in the pipe and then the end, and
// a write fails, so no party ever waits on a child that is no longer there.

namespace detail {
struct ChildState;
class ProgressWatch;
}

using ProcessClock = std::chrono::steady_clock;

struct ExitStatus {
  std::optional<int> exit_code;  // none when the child was ended by a signal
  int signal = 0;
  bool success() const { return exit_code && *exit_code == 0; }
};

struct ReadResult {
  std::size_t size = 0;    // bytes read; 0 without timed_out: the end of the output
  bool timed_out = false;  // nothing arrived before the limit
};

class PipedChild;

// The bound on a driven child's progress, as ProcessSpec::inactivity bounds a run_process
// child (with the ProcessSpec's inactivity_bytes, inactivity_io_programs and inactivity_cpu): the
// child's outputs as its ends read them, and what the processes of its group read, write and
// use of the CPU. The reads and writes given it wait until the child has been quiet for the
// bound, however long it takes them to move, so a child that drips is stopped as one that
// says nothing is. One thread uses it at a time.
class ChildProgress {
 public:
  ChildProgress(const PipedChild& child, const ProcessSpec& spec);
  ChildProgress(ChildProgress&&) noexcept;
  ChildProgress& operator=(ChildProgress&&) noexcept;
  ~ChildProgress();
  // The quiet counted from now, as if the child had just moved: for a child left waiting
  // between errands on purpose.
  void restart();

 private:
  friend class ChildInput;
  friend class ChildOutput;
  std::unique_ptr<detail::ProgressWatch> progress_watch_;
};

// The write end of the child's standard input.
class ChildInput {
 public:
  ChildInput() = default;
  ChildInput(ChildInput&&) noexcept;
  ChildInput& operator=(ChildInput&&) noexcept;
  ~ChildInput();
  // Writes every byte, waiting at most until `until`: fails with ETIMEDOUT when the limit
  // passes first, with EPIPE when the child has ended or closed its input, or with the
  // system's error; a write that accepts no bytes fails too. Partly written on failure.
  Result<Unit, IoError> write_all(std::string_view bytes, ProcessClock::time_point until);
  // The same, waiting for as long as the child moves: ETIMEDOUT once `progress` has passed.
  Result<Unit, IoError> write_all(std::string_view bytes, ChildProgress& progress);
  // Closes the pipe (the child then reads the end of its input). Dropping closes it too.
  void close();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  friend class PipedChild;
  ChildInput(int fd, std::shared_ptr<detail::ChildState> state);
  Result<Unit, IoError> write_within(std::string_view bytes, std::optional<ProcessClock::time_point> until,
                                     detail::ProgressWatch* progress_watch);
  int fd_ = -1;
  std::shared_ptr<detail::ChildState> state_;
};

// The read end of the child's standard output or standard error.
class ChildOutput {
 public:
  ChildOutput() = default;
  ChildOutput(ChildOutput&&) noexcept;
  ChildOutput& operator=(ChildOutput&&) noexcept;
  ~ChildOutput();
  // Reads what is there (at most `capacity` bytes), waiting at most until `until` for the
  // first byte. A read that completes is used even at the limit. The output ends at its
  // end of file, or once the child has ended and the bytes that were in the pipe when its
  // end was seen have been read (so even a writer that left the child's process group
  // cannot keep the output going).
  Result<ReadResult, IoError> read(char* into, std::size_t capacity, ProcessClock::time_point until);
  // The same, waiting for as long as the child moves: timed_out once `progress` has passed.
  Result<ReadResult, IoError> read(char* into, std::size_t capacity, ChildProgress& progress);
  void close();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  friend class PipedChild;
  ChildOutput(int fd, std::shared_ptr<detail::ChildState> state);
  Result<ReadResult, IoError> read_within(char* into, std::size_t capacity,
                                          std::optional<ProcessClock::time_point> until, detail::ProgressWatch* progress_watch);
  int fd_ = -1;
  std::shared_ptr<detail::ChildState> state_;
  std::optional<std::size_t> left_after_end_;  // bytes still to read once the child has ended
};

class PipedChild {
 public:
  // Starts the child as run_process would (argv, env, cwd; same refusals), with its three
  // standard streams on pipes. `stdin_bytes` must be none (the caller writes the input);
  // `deadline` and `output_cap` are not used: every wait here takes its own limit.
  static Result<PipedChild, IoError> start(const ProcessSpec& spec);

  PipedChild(PipedChild&&) noexcept;
  PipedChild& operator=(PipedChild&&) noexcept;
  ~PipedChild();  // end()

  int pid() const;
  // Each end is handed out once; later calls give a closed end.
  ChildInput take_stdin();
  ChildOutput take_stdout();
  ChildOutput take_stderr();

  // Waits for the child's exit until `until` and reaps it (its group is ended first);
  // none when the limit passes first. Once reaped, answers the same status again.
  Result<std::optional<ExitStatus>, IoError> wait_until(ProcessClock::time_point until);
  // Ends the child's process group now and reaps the child; nothing when already reaped.
  void end();

 private:
  PipedChild() = default;
  std::shared_ptr<detail::ChildState> state_;
  ChildInput in_;
  ChildOutput out_, err_;
};

}  // namespace tarnwick
