#include "tarnwick/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "tarnwick/base/text.h"

namespace tarnwick {
namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// The folder part of a relative or absolute path, with its final "/" ("" for none).
std::string folder_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a chain of symbolic links at `path` ends at: the path itself when no link is there.
Result<std::string, IoError> link_destination(int dir, std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlinkat(dir, path.c_str(), target.data(), target.size());
    if (n < 0) return err(IoError::from_current_errno());
    if (static_cast<std::size_t>(n) == target.size()) return err(IoError::from_errno(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(n));
    path = !target.empty() && target.front() == '/' ? std::move(target) : folder_part(path) + target;
  }
  return err(IoError::from_errno(ELOOP));
}

// A new file of our own beside `path`, open for writing.
Result<int, IoError> create_temporary(int dir, const std::string& path, std::string& temp) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = path + ".tmp" + std::to_string(random() % 1000000000ULL);
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return err(IoError::from_current_errno());
  }
  return err(IoError::from_errno(EEXIST));
}

// The folder's entry for a renamed file reaches the disk; a folder that cannot be opened or
// synced leaves the rename as it is (it has happened).
void sync_folder_of(int dir, const std::string& path) {
  std::string folder = folder_part(path);
  int fd = ::openat(dir, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string, IoError> read_file_no_follow(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return err(IoError::from_current_errno());
  return read_all_and_close(fd);
}

std::optional<std::string> read_small_file_and_close(int fd, off_t largest, struct stat& st) {
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= largest) {
    ::close(fd);
    return std::nullopt;
  }
  auto content = read_all_and_close(fd);
  if (!content.ok()) return std::nullopt;
  return std::move(content).value();
}

std::optional<std::string> read_small_file(const std::string& path, off_t largest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  return read_small_file_and_close(fd, largest, st);
}

OnDisk on_disk(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return OnDisk::kNothing;
  return S_ISDIR(st.st_mode) ? OnDisk::kFolder : OnDisk::kOther;
}

Result<Unit, IoError> replace_file_at(int dir, const std::string& name, std::string_view bytes, AtLink at_link) {
  std::string place = name;
  if (at_link == AtLink::kWriteThrough) {
    TRY_ASSIGN(place, link_destination(dir, name));
  }
  struct stat st {};
  const bool regular = ::fstatat(dir, place.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const mode_t mode = regular ? (st.st_mode & 07777) : 0644;

  std::string temp;
  TRY_ASSIGN(int fd, create_temporary(dir, place, temp));
  auto fail = [&](IoError e) -> Result<Unit, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return err(std::move(e));
  };
  if (::fchmod(fd, mode) != 0) return fail(IoError::from_current_errno());
  if (!write_all(fd, bytes)) return fail(IoError::from_current_errno());
  if (::fsync(fd) != 0) return fail(IoError::from_current_errno());
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(IoError::from_current_errno());
  // rename replaces the folder's entry: a link there goes, its target is left alone.
  if (::renameat(dir, temp.c_str(), dir, place.c_str()) != 0) return fail(IoError::from_current_errno());
  sync_folder_of(dir, place);
  return Unit{};
}

Result<Unit, IoError> replace_file(const std::string& path, std::string_view bytes, AtLink at_link) {
  return replace_file_at(AT_FDCWD, path, bytes, at_link);
}

Result<Unit, IoError> make_folders_for(const std::string& base, std::string_view path, FolderLinks links) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;  // the root of an absolute path
    std::string folder = base;
    folder.append(path.substr(0, slash));
    if (::mkdir(folder.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return err(IoError::from_current_errno());
    struct stat st {};
    if ((links == FolderLinks::kFollow ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0)
      return err(IoError::from_current_errno());
    if (!S_ISDIR(st.st_mode)) return err(IoError::from_errno(ENOTDIR));
  }
  return Unit{};
}

std::string resolved_folder(const std::string& path) {
  std::string out = path;
  if (char* found = ::realpath(path.c_str(), nullptr)) {
    out = found;
    std::free(found);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tarnwick
