#include "tarnwick/core/tree_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::core {

DirFd& DirFd::operator=(DirFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

TreeDirError dir_error(int e) {
  TreeDirFault fault = e == ENOENT ? TreeDirFault::Missing : TreeDirFault::Other;
  return TreeDirError{fault, IoError::from_errno(e)};
}

// The component `name` of `dir` as a folder, never through a link.
Result<DirFd, TreeDirError> open_component(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) return DirFd(fd);
  int e = errno;
  // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on one ENOTDIR: tell a link apart.
  struct stat st;
  if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return err(TreeDirError{TreeDirFault::Link, IoError::from_errno(ELOOP)});
  return err(dir_error(e));
}

}  // namespace

Result<DirFd, TreeDirError> open_tree_dir(const std::string& root, const std::vector<std::string>& parts,
                                          bool create, std::size_t* made_from) {
  if (made_from) *made_from = parts.size();
  // The root itself is the folder the user opened; it may be reached through a link.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(dir_error(errno));
  DirFd current(fd);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    auto next = open_component(current.get(), part);
    if (!next.ok() && create && next.error().fault == TreeDirFault::Missing) {
      if (::mkdirat(current.get(), part.c_str(), 0777) == 0) {
        if (made_from && *made_from == parts.size()) *made_from = i;
      } else if (errno != EEXIST) {
        return err(dir_error(errno));
      }
      next = open_component(current.get(), part);
    }
    if (!next.ok()) return err(std::move(next).error());
    current = std::move(next).value();
  }
  return current;
}

void remove_empty_tree_dirs(const std::string& root, const std::vector<std::string>& parts, std::size_t from) {
  if (from >= parts.size()) return;
  // The root and each component that is there, opened the way open_tree_dir opens them:
  // folders[i] holds parts[i].
  std::vector<DirFd> folders;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  folders.emplace_back(fd);
  for (const auto& part : parts) {
    auto next = open_component(folders.back().get(), part);
    if (!next.ok()) break;
    folders.push_back(std::move(next).value());
  }
  // Deepest first; a folder that still holds anything ends the climb.
  for (std::size_t i = folders.size() - 1; i-- > from;)
    if (::unlinkat(folders[i].get(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
}

std::optional<BoundedRead> read_regular_at(int dir, const std::string& name, std::size_t max_bytes) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  BoundedRead out;
  char buf[16384];
  while (true) {
    std::size_t room = max_bytes - out.bytes.size();
    // One byte past the bound tells whether the file holds more.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, room + 1));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    auto got = static_cast<std::size_t>(n);
    if (got > room) {
      out.bytes.append(buf, room);
      out.truncated = true;
      break;
    }
    out.bytes.append(buf, got);
  }
  ::close(fd);
  return out;
}

std::optional<BoundedRead> read_tree_file(const std::string& root, std::string_view relative, std::size_t max_bytes) {
  std::vector<std::string> parts;
  for (std::string_view piece : split_every(relative, '/')) parts.emplace_back(piece);
  std::string name = std::move(parts.back());
  parts.pop_back();
  auto dir = open_tree_dir(root, parts, false);
  if (!dir.ok()) return std::nullopt;
  return read_regular_at(dir.value().get(), name, max_bytes);
}

std::optional<std::string> utf8_text_of(BoundedRead read) {
  if (auto fault = utf8_fault(read.bytes)) {
    // Only a character cut by the bound is forgiven.
    if (!read.truncated || fault->length || read.bytes.size() - fault->valid_up_to > 3) return std::nullopt;
    read.bytes.resize(fault->valid_up_to);
  }
  return std::move(read.bytes);
}

}  // namespace tarnwick::core
