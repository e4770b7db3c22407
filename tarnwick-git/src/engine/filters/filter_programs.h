#pragma once
// Running the programs of filter drivers as git runs them: a clean or smudge command once
// per file through the shell, with "%f" the file's path quoted for it, and the long-running
// process that speaks git's packet-line filter protocol for many files. Every run is
// started in the working tree with the engine's hardened environment and is bounded as a
// local git run is (bound_as_local): a program that stops moving, or only drips, for
// local_idle_limit() is ended, and so is one whose answer passes filter_answer_limit().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/process.h"
#include "tarnwick/base/result.h"

namespace tarnwick::git {

// The shell command line that runs `command` for `path`, as git builds it: every "%f" is
// replaced by the path quoted for the shell (in single quotes; each quote or '!' in the
// path closes the quotes, is escaped and opens them again), and every "%%" by "%".
std::string with_shell_quoted_path(std::string_view command, std::string_view path);

// Why a filter program failed: its own error output, trimmed (empty when it wrote none),
// or our text when we ended it (it stalled, its answer was too large).
struct FilterFailure {
  std::string why;
};

// The most of a filter's answer for `input` bytes that is taken: for a clean (`to_odb`), 16
// times the input and the floor, more than any clean makes of a file (git-lfs's pointer is
// smaller than its file, an encryption a few bytes larger, a decompression rarely over ten
// times); for a smudge, which may grow a small pointer into a large file, 16 times that
// again. A smudge streamed to the file keeps nothing and has no such limit.
// The floor is filter_answer_floor().
std::size_t filter_answer_limit(std::size_t input, bool to_odb);

// Runs `command` with `input` on its standard input in `folder`, its output handed to
// `answer` as it comes (an error of `answer`'s fails the run with its text); succeeds when
// it exits 0. An answer over `limit` bytes fails ("error.filter.answerTooLarge"), and so
// does an error output over git_output_limit() ("error.filter.saidTooMuch").
Result<Unit, FilterFailure> run_filter_command(const std::string& folder, const std::string& command,
                                               const std::string& path, const std::string& input, std::size_t limit,
                                               const std::function<Result<Unit, std::string>(std::string_view)>& answer);

// One long-running filter process: started and greeted once (version 2; capabilities clean
// and smudge offered, those it answers kept), then asked for one file after another. Each
// exchange is bounded by the process's progress, counted from its start, and a list of the
// protocol (the greeting, the capabilities, a status) by kMaxListPackets. Its standard error
// is collected on a thread of its own, up to git_output_limit(); a process that writes more
// there is read no more, and so stalls. Dropping it closes its input, gives
// it a moment to end by itself and then ends its process group.
class FilterProcess {
 public:
  static constexpr std::size_t kMaxListPackets = 128;

  static Result<std::unique_ptr<FilterProcess>, FilterFailure> start(const std::string& folder,
                                                                     const std::string& command);
  ~FilterProcess();

  // Whether the process takes "clean" or "smudge" (and has not aborted it).
  bool can(std::string_view capability) const;
  // Whether the protocol broke (a pipe failed, an answer git would not take): nothing more
  // is asked of it.
  bool broken() const { return broken_; }

  // One file: the request, then its content in pieces, then the answer. `finish` hands the
  // filtered content to `sink` piece by piece as it arrives (a false answer of the sink
  // stops the reading and fails the file) and says how the filter judged the file: success,
  // "error" (this file failed) or "abort" (this and every later file of the capability).
  // A path longer than a packet can name is refused by `begin` ("error.filter.pathTooLong")
  // with nothing sent: the process is not broken by it.
  enum class Verdict { kSuccess, kError, kAbort };
  Result<Unit, FilterFailure> begin(std::string_view capability, std::string_view path);
  Result<Unit, FilterFailure> send(std::string_view bytes);
  Result<Verdict, FilterFailure> finish(const std::function<bool(std::string_view)>& sink);

  // Gives the process up in the middle of a file: it is ended and asked for nothing more.
  void abandon();

  // What the process has written on its standard error so far, trimmed (at most 16 KiB
  // of it is kept).
  std::string error_output() const;

 private:
  FilterProcess() = default;
  struct State;
  Result<Unit, FilterFailure> fail(std::string why);
  std::unique_ptr<State> state_;
  bool broken_ = false;
};

}  // namespace tarnwick::git
