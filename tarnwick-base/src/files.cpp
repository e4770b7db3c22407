#include "tarnwick/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

namespace {

// Of what fstat finds, only a regular file is read.
int not_regular_errno(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return EINVAL;
}

}  // namespace

Result<RegularFile, IoError> RegularFile::open(const std::string& path) {
  // O_NONBLOCK: a named pipe with no writer would hold the open until one comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return err(IoError::from_current_errno());
  return adopt_open(fd, true);
}

Result<RegularFile, IoError> RegularFile::adopt(int fd) { return adopt_open(fd, false); }

Result<RegularFile, IoError> RegularFile::adopt_open(int fd, bool opened_here) {
  struct stat st;
  int e = ::fstat(fd, &st) != 0 ? errno : not_regular_errno(st);
  if (e == 0) {
    // Reads of a regular file never wait anyway; cleared so that none is cut short. Of the
    // flags F_SETFL changes, a file opened here has O_NONBLOCK alone.
    const int flags = opened_here ? O_NONBLOCK : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) e = errno;
  }
  if (e != 0) {
    ::close(fd);
    return err(IoError::from_errno(e));
  }
  return RegularFile(fd, st);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), st_(other.st_) { other.fd_ = -1; }

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    st_ = other.st_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Whether what is left of the open file, from where its reading stands, is already more
// than `largest` by its size as the system gives it now: such a file (a sparse one of
// gigabytes costs nothing on disk) is refused before a byte of it is read.
bool left_is_larger(int fd, std::uint64_t largest) {
  struct stat now;
  if (largest == UINT64_MAX || ::fstat(fd, &now) != 0 || now.st_size <= 0) return false;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const std::uint64_t left = static_cast<std::uint64_t>(now.st_size) - std::min<std::uint64_t>(
                                                                          at > 0 ? static_cast<std::uint64_t>(at) : 0,
                                                                          static_cast<std::uint64_t>(now.st_size));
  return left > largest;
}

}  // namespace

Result<std::string, IoError> RegularFile::read_all(std::uint64_t largest) {
  if (left_is_larger(fd_, largest)) return err(IoError::from_errno(EFBIG));
  // Room for what fstat said and one byte more, which tells a file that grew from one that
  // ended; never room for more than one byte past `largest`.
  const std::uint64_t expected = st_.st_size > 0 ? static_cast<std::uint64_t>(st_.st_size) : 0;
  const std::uint64_t most = largest == UINT64_MAX ? largest : largest + 1;
  std::string out(static_cast<std::size_t>(std::min(expected + 1, most)), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= most) return err(IoError::from_errno(EFBIG));
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(got * 2, 65536), most)));
    }
    const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_current_errno());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > largest) return err(IoError::from_errno(EFBIG));
  out.resize(got);
  return out;
}

Result<Unit, IoError> RegularFile::read_pieces(std::uint64_t largest,
                                               const std::function<bool(std::string_view)>& piece) {
  if (left_is_larger(fd_, largest)) return err(IoError::from_errno(EFBIG));
  char buf[65536];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_current_errno());
    if (n == 0) return Unit{};
    total += static_cast<std::uint64_t>(n);
    if (total > largest) return err(IoError::from_errno(EFBIG));
    if (!piece(std::string_view(buf, static_cast<std::size_t>(n)))) return err(IoError::from_errno(ECANCELED));
  }
}

Result<std::string, IoError> read_regular_file(const std::string& path, std::uint64_t largest) {
  TRY_ASSIGN(RegularFile file, RegularFile::open(path));
  return file.read_all(largest);
}

std::optional<std::string> read_small_file_and_close(int fd, off_t largest, struct stat& st) {
  auto file = RegularFile::adopt(fd);
  if (!file.ok()) return std::nullopt;
  st = file->status();
  if (largest <= 0 || st.st_size >= largest) return std::nullopt;
  auto content = file->read_all(static_cast<std::uint64_t>(largest) - 1);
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

std::string with_slash(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace tarnwick
