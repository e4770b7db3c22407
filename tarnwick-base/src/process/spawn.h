#pragma once
// The start of a program as a child, the one place where the process layer forks.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "tarnwick/base/process.h"

namespace tarnwick::detail {

// Starts `program` with spec's arguments and working folder and the environment
// `env_entries`, in a session of its own with default signal handling and an empty signal
// mask, its standard streams on the three descriptors and nothing else inherited.
// With `ends_with_thread` the kernel sends the child SIGTERM when the calling thread ends
// (so that git removes its lock files), so the caller must outlive the child on this thread
// (run_process waits for it in the call).
// Returns 0 or the errno of the failure (exec's included); `pid` is set on success. The
// child writes its pid into `slot` (where one is given) once it leads its group, before it
// runs the program, so that a program that ends before the start returns is still ended
// with the program.
int spawn_child(const ProcessSpec& spec, const std::string& program, std::vector<std::string>& env_entries, int in_fd,
                int out_fd, int err_fd, bool ends_with_thread, pid_t& pid, std::atomic<pid_t>* slot = nullptr);

}  // namespace tarnwick::detail
