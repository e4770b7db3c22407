// Children started detached: they go on after the program, and nobody waits for them but a
// background waiter that reaps them.
#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "process/child_state.h"
#include "process/fd.h"
#include "process/launch.h"
#include "process/spawn.h"
#include "tarnwick/base/process.h"

namespace tarnwick {

using detail::Fd;
using detail::Launch;

Result<int, IoError> spawn_detached(const ProcessSpec& spec) {
  TRY_ASSIGN(Launch launch, detail::prepare_launch(spec, false));

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return err(IoError::from_current_errno());

  pid_t pid = -1;
  int rc = detail::spawn_child(spec, launch.program, launch.env_entries, null_fd.get(), null_fd.get(), null_fd.get(), false, pid);
  if (rc != 0) return err(IoError::from_errno(rc));
  // The waiter lives as long as the child; at our exit the child goes on, adopted by init.
  try {
    std::thread([pid] { detail::wait_child(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs, and init reaps it once we are gone.
  }
  return static_cast<int>(pid);
}

}  // namespace tarnwick
