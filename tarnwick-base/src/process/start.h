#pragma once
// The start of the children the program drives (run_process's and PipedChild's): pipes for
// their streams, the start itself, and their place in the table of running children.
#include <memory>

#include "process/child_state.h"
#include "process/fd.h"

namespace tarnwick::detail {

// A started child and our ends of its standard streams (no input end when its input is
// /dev/null).
struct Started {
  std::shared_ptr<ChildState> state;
  Fd in, out, err;
};

enum class StartKind {
  // run_process's: its input is the caller's bytes or /dev/null, and it is awaited in the
  // call that starts it, so it ends with the starting thread.
  captured,
  // PipedChild's: its three streams on pipes; its ends may be read on other threads after
  // the starting one has gone, so it does not end with its thread but with the program.
  piped,
};

Result<Started, IoError> start_child(const ProcessSpec& spec, StartKind kind);

}  // namespace tarnwick::detail
