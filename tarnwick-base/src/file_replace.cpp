/*
 * Replaces a file's content by writing a temporary file and renaming it over the path, so a failed
 * write leaves the old content in place. A symbolic link is instead written through in place,
 * which keeps the link but truncates its target first.
 */
#include "tarnwick/base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarnwick {
namespace {

Result<Unit, IoError> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_current_errno());
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

Result<Unit, IoError> write_in_place(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(IoError::from_current_errno());
  auto written = write_all(fd, text);
  // A close error is reported only when the write succeeded; otherwise the earlier write error
  // stands.
  if (::close(fd) != 0 && written.ok()) return err(IoError::from_current_errno());
  return written;
}

}  // namespace

Result<Unit, IoError> replace_file_content(const std::string& path, const std::string& text) {
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) return write_in_place(path, text);
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

  // Beside the target, because rename cannot cross file systems.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return err(IoError::from_current_errno());
  auto fail = [&](IoError e) -> Result<Unit, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(e));
  };
  if (::fchmod(fd, mode) != 0) return fail(IoError::from_current_errno());
  if (auto w = write_all(fd, text); !w.ok()) return fail(std::move(w).error());
  // The bytes must reach the disk before the rename makes them the file's content.
  if (::fsync(fd) != 0) return fail(IoError::from_current_errno());
  int closed = ::close(fd);
  // Keeps fail from closing the number again, which another thread may have reused.
  fd = -1;
  if (closed != 0) return fail(IoError::from_current_errno());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(IoError::from_current_errno());
  return Unit{};
}

}  // namespace tarnwick
