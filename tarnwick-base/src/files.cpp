#include "tarnwick/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tarnwick/base/text.h"

namespace tarnwick {

Result<std::string, IoError> read_file_no_follow(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return err(IoError::from_current_errno());
  return read_all_and_close(fd);
}

Result<Unit, IoError> replace_file_no_follow(const std::string& path, std::string_view bytes) {
  struct stat st {};
  const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const mode_t mode = regular ? (st.st_mode & 07777) : 0644;

  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return err(IoError::from_current_errno());
  auto fail = [&](IoError e) -> Result<Unit, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(e));
  };
  if (::fchmod(fd, mode) != 0) return fail(IoError::from_current_errno());
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::from_current_errno());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(IoError::from_current_errno());
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(IoError::from_current_errno());
  // rename replaces the directory entry: a link there goes, its target is left alone.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(IoError::from_current_errno());
  return Unit{};
}

}  // namespace tarnwick
