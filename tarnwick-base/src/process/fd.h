#pragma once
// File descriptors of the process layer: one that is closed when its owner goes, and the
// pipes between the program and a child.
#include <unistd.h>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick::detail {

// A file descriptor closed when its owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// A pipe whose two ends are close-on-exec.
Result<Pipe, IoError> make_pipe();

void set_nonblocking(int fd);

}  // namespace tarnwick::detail
