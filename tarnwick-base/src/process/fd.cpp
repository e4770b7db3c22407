/*
 * Makes pipes through pipe2, so that close-on-exec holds from the start, and adds O_NONBLOCK to a
 * descriptor's existing flags.
 */
#include "process/fd.h"

#include <fcntl.h>

namespace tarnwick::detail {

Result<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(IoError::from_current_errno());
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace tarnwick::detail
