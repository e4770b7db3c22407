/*
 * Collects bytes in a string until an append would take it past kInMemory, then moves them all
 * into an unnamed file and adds to that from then on. The descriptor tells the two states apart:
 * while it is negative the string is the whole answer, and after a successful move the string is
 * empty and the file is. Hashing and replaying choose their source by the same descriptor, and
 * neither moves the position at which the next append writes.
 */
#include "engine/filters/held_answer.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"

namespace tarnwick::git {
namespace {

// A file of our own in `folder` that has no name: O_TMPFILE where the file system has it,
// else a fresh name removed at once.
int nameless_file(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only the errors that mean O_TMPFILE is not supported here lead to the fallback; another, such
  // as EACCES, goes back with errno intact for the caller's message.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "tarnwick-filter-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

HeldAnswer::~HeldAnswer() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Unit, std::string> HeldAnswer::append(std::string_view bytes) {
  // With 4194300 bytes held, 4 more stay in memory and 5 more move everything to the file. Once
  // the file is open even a tiny piece goes there, which keeps the order.
  if (fd_ < 0 && memory_.size() + bytes.size() <= kInMemory) {
    memory_.append(bytes);
    size_ += bytes.size();
    return Unit{};
  }
  TRY(spill(bytes));
  size_ += bytes.size();
  return Unit{};
}

Result<Unit, std::string> HeldAnswer::spill(std::string_view bytes) {
  auto failed = [&](int code) {
    return err(translate("error.filter.cannotHold",
                         {{"folder", folder_}, {"error", IoError::from_errno(code).text()}}));
  };
  auto write_all = [&](std::string_view rest) -> Result<Unit, std::string> {
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno, so it is reported as a full disk instead of
      // being tried forever.
      if (n <= 0) return failed(n < 0 ? errno : ENOSPC);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return Unit{};
  };
  if (fd_ < 0) {
    // The file holds the whole answer from here on, what memory held first.
    fd_ = nameless_file(folder_);
    if (fd_ < 0) return failed(errno);
    TRY(write_all(memory_));
    // Swapping with a fresh string gives the buffer back, where clear() would keep its capacity.
    std::string().swap(memory_);
  }
  return write_all(bytes);
}

std::optional<git_oid> HeldAnswer::blob_id() const {
  git_oid id;
  // git_odb_hashfile wants a path and the file has none, so it is reached through its descriptor's
  // entry in /proc, which opens it anew from the start.
  const int rc = fd_ < 0 ? git_odb_hash(&id, memory_.data(), memory_.size(), GIT_OBJECT_BLOB)
                         : git_odb_hashfile(&id, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), GIT_OBJECT_BLOB);
  if (rc < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

int HeldAnswer::replay(const std::function<int(std::string_view)>& sink) {
  constexpr std::size_t kPiece = std::size_t(1) << 16;
  for (std::string_view rest = memory_; !rest.empty();) {
    const std::size_t n = std::min(rest.size(), kPiece);
    if (int rc = sink(rest.substr(0, n)); rc < 0) return rc;
    rest.remove_prefix(n);
  }
  if (fd_ < 0) return 0;
  char buf[kPiece];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      git_error_set_str(GIT_ERROR_OS, translate("error.filter.cannotHold", {{"folder", folder_},
                                                                            {"error", IoError::from_current_errno().text()}})
                                          .c_str());
      return -1;
    }
    if (n == 0) return 0;
    if (int rc = sink(std::string_view(buf, static_cast<std::size_t>(n))); rc < 0) return rc;
    at += n;
  }
}

}  // namespace tarnwick::git
