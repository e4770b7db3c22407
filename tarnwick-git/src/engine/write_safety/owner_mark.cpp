#include "engine/write_safety/owner_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "tarnwick/base/files.h"
#include "tarnwick/base/os_error.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kLockHead = "tarnwick index lock ";
// A lock's text is written here first, then linked as the lock.
constexpr std::string_view kMarkPrefix = "tarnwick-lock-";
// A dead owner's lock, moved out of the lock's place to be removed.
constexpr std::string_view kClaimedPrefix = "tarnwick-stale-lock-";
constexpr std::string_view kBreakerName = "tarnwick-lock-breaker";

std::atomic<unsigned long> name_counter{0};

// The owner's mark

// The system's own short files (a process's stat line, the boot's id), read as every file
// is read (RegularFile): far shorter than this.
constexpr off_t kLargestSystemLine = 8192;

std::string first_line(const std::string& path) {
  const auto text = read_small_file(path, kLargestSystemLine);
  if (!text) return std::string();
  return text->substr(0, text->find('\n'));
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
// `running` asks it only of a process that still runs: one that ended and that its parent
// has not reaped yet (state Z, a zombie) or that is being taken away (X) keeps its entry,
// its start included, but holds nothing any more.
std::optional<std::string> start_of(const std::string& pid, bool running = false) {
  const std::string stat = first_line("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  if (running && (stat[close + 2] == 'Z' || stat[close + 2] == 'X' || stat[close + 2] == 'x')) return std::nullopt;
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  const auto end = stat.find(' ', at);
  return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string safe_field(std::string s) {
  for (char& c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
  return s.empty() ? "_" : s;
}

std::string boot_id() { return safe_field(first_line("/proc/sys/kernel/random/boot_id")); }
std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "_";
  return safe_field(buf);
}

struct Mark {
  std::string pid, start, boot, host;
};
std::optional<Mark> parse_mark(std::string_view text) {
  Mark m;
  std::string* parts[] = {&m.pid, &m.start, &m.boot, &m.host};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.', at) : text.size();
    if (dot == std::string_view::npos || dot == at) return std::nullopt;
    *parts[i] = std::string(text.substr(at, dot - at));
    at = dot + 1;
  }
  if (m.pid.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return m;
}

// Marked locks

// A lock's text is one short line.
constexpr off_t kLargestLock = 4096;

// A file at `path` opened for reading, never waiting on something that is not a file (a
// named pipe opens at once), never through a link.
int open_to_read(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

int open_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// The right to clear a dead owner's lock in one git folder, held by one process at a time:
// an flock on a file of its own, which the system lets go when its holder ends, however it
// ends. Its holder removes the file when done; one who locked a file removed meanwhile (its
// inode no longer at the name) has no right and tries again.
class LockBreaker {
 public:
  // Answers false when another holds it (or it cannot be had): the caller waits as for the
  // lock itself.
  bool take(const std::string& dir) {
    path_ = dir + std::string(kBreakerName);
    for (int tries = 0; tries < 8; ++tries) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) return false;
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        close_fd();
        return false;
      }
      struct stat held, named;
      if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev)
        return true;
      close_fd();  // removed by its last holder since we opened it
    }
    return false;
  }
  ~LockBreaker() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());  // while still held: no one else can hold this file then
    close_fd();
  }

 private:
  void close_fd() {
    ::close(fd_);
    fd_ = -1;
  }
  std::string path_;
  int fd_ = -1;
};

// Makes the lock file at `lock_path` with `text` in it from the moment it exists: the text
// goes into a file of our own first, which is then linked as the lock (exclusive, as
// creating it is). Answers the lock's inode, none when another holds the lock (errno
// EEXIST) or on a failure (errno says which). On a file system without hard links the lock
// is created and written at once, as git does.
std::optional<ino_t> create_marked_lock(const std::string& dir, const std::string& lock_path,
                                        const std::string& text) {
  std::string mark;
  int fd = -1;
  for (;;) {
    mark = dir + owned_name(kMarkPrefix);
    fd = open_exclusive(mark);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return std::nullopt;
  struct stat st;
  const bool ready = write_all(fd, text) && ::fstat(fd, &st) == 0;
  const int write_errno = errno;
  ::close(fd);
  if (!ready) {
    ::unlink(mark.c_str());
    errno = write_errno;
    return std::nullopt;
  }
  const int linked = ::link(mark.c_str(), lock_path.c_str());
  const int link_errno = errno;
  ::unlink(mark.c_str());
  if (linked == 0) return st.st_ino;
  if (link_errno != EPERM && link_errno != ENOTSUP && link_errno != EOPNOTSUPP && link_errno != EMLINK &&
      link_errno != EXDEV) {
    errno = link_errno;
    return std::nullopt;
  }
  fd = open_exclusive(lock_path);
  if (fd < 0) return std::nullopt;
  const bool written = write_all(fd, text) && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!written) {
    // Ours, but without the text that says so: it goes again.
    ::unlink(lock_path.c_str());
    errno = EIO;
    return std::nullopt;
  }
  return st.st_ino;
}

}  // namespace

const std::string& owner_mark() {
  static const std::string mark = [] {
    const std::string pid = std::to_string(::getpid());
    return pid + "." + start_of(pid).value_or("0") + "." + boot_id() + "." + host_name();
  }();
  return mark;
}

bool owner_gone(std::string_view text) {
  const auto m = parse_mark(text);
  if (!m || m->host != host_name()) return false;
  if (m->boot != boot_id()) return true;
  const auto start = start_of(m->pid, /*running=*/true);
  return !start || *start != m->start;
}

std::string lock_text() { return std::string(kLockHead) + owner_mark() + "\n"; }

std::optional<std::string> lock_owner(std::string_view text) {
  if (text.substr(0, kLockHead.size()) != kLockHead || text.empty() || text.back() != '\n') return std::nullopt;
  return std::string(text.substr(kLockHead.size(), text.size() - kLockHead.size() - 1));
}

bool lock_left_by_gone_owner(const std::string& lock_path) {
  const int fd = open_to_read(lock_path);
  if (fd < 0) return false;
  struct stat st;
  const auto text = read_small_file_and_close(fd, kLargestLock, st);
  const auto owner = text ? lock_owner(*text) : std::nullopt;
  return owner && owner_gone(*owner);
}

std::string owned_name(std::string_view prefix) {
  return std::string(prefix) + owner_mark() + "." + std::to_string(name_counter.fetch_add(1));
}

bool left_by_gone_owner(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > prefix.size() &&
         owner_gone(name.substr(prefix.size(), dot - prefix.size()));
}

// A lock we took in a process that no longer runs (it names us and its owner) is
// removed; a lock of anyone else, or of an owner that may still run, is never touched.
// Answers whether it removed one.
//
// Any number of us may find the same dead owner's lock at once, and each then takes the
// lock afresh the moment it is gone; so the look at the lock and its removal are made by
// one of us at a time (holding the LockBreaker), and only for the file looked at: it is
// moved to a name of our own and removed if it is still that file (same inode); a lock
// that replaced it in between (only a hand or a program other than ours can remove a lock
// whose owner is gone) goes back where it was. No one but its owner ever moves a live lock
// of ours, so each lock taken is held by one alone.
bool clear_lock_left_by_us(const std::string& dir, const std::string& lock_path) {
  if (!lock_left_by_gone_owner(lock_path)) return false;
  LockBreaker breaker;
  if (!breaker.take(dir)) return false;
  // Under the breaker, afresh: another may have cleared it and taken the lock meanwhile.
  const int fd = open_to_read(lock_path);
  if (fd < 0) return errno == ENOENT;  // gone already: take it
  struct stat looked;
  const auto text = read_small_file_and_close(fd, kLargestLock, looked);
  if (!text) return false;
  const auto owner = lock_owner(*text);
  if (!owner || !owner_gone(*owner)) return false;
  const std::string claimed = dir + std::string(kClaimedPrefix) + std::to_string(::getpid()) + "-" +
                              std::to_string(name_counter.fetch_add(1));
  if (::rename(lock_path.c_str(), claimed.c_str()) != 0) return errno == ENOENT;
  struct stat moved;
  if (::lstat(claimed.c_str(), &moved) == 0 && (moved.st_ino != looked.st_ino || moved.st_dev != looked.st_dev)) {
    if (::link(claimed.c_str(), lock_path.c_str()) == 0) ::unlink(claimed.c_str());
    return false;
  }
  ::unlink(claimed.c_str());
  return true;
}

bool is_lock_leftover(std::string_view name) {
  return name == kBreakerName || name.substr(0, kClaimedPrefix.size()) == kClaimedPrefix ||
         left_by_gone_owner(name, kMarkPrefix);
}

void remove_lock_leftover(const std::string& dir, std::string_view name) {
  // A breaker's file whose holder was killed: once free, it goes as any holder's does.
  if (name == kBreakerName) {
    LockBreaker().take(dir);
    return;
  }
  ::unlink((dir + std::string(name)).c_str());
}

// MarkedLock

std::optional<MarkedLock> MarkedLock::make(const std::string& dir, const std::string& lock_path) {
  const auto ino = create_marked_lock(with_slash(dir), lock_path, lock_text());
  if (!ino) return std::nullopt;
  MarkedLock out;
  out.path_ = lock_path;
  out.ino_ = *ino;
  out.held_ = true;
  return out;
}

Result<MarkedLock, GitError> MarkedLock::take(const std::string& dir, const std::string& lock_path) {
  const std::string folder = with_slash(dir);
  for (int tries = 0;; ++tries) {
    if (auto made = make(folder, lock_path)) return std::move(*made);
    if (errno != EEXIST || tries > 0) return err(io_now());
    if (!clear_lock_left_by_us(folder, lock_path)) {
      // Held still, by its owner or for one of us who is clearing it now: whatever the look
      // at it ran into, the answer is the held lock's.
      errno = EEXIST;
      return err(io_now());
    }
  }
}

MarkedLock::MarkedLock(MarkedLock&& other) noexcept
    : path_(std::move(other.path_)), ino_(other.ino_), held_(std::exchange(other.held_, false)) {}

MarkedLock& MarkedLock::operator=(MarkedLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    ino_ = other.ino_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

MarkedLock::~MarkedLock() { release(); }

void MarkedLock::release() {
  if (!held_) return;
  // Removed only if it is still the one we made: one a user removed by hand and another
  // program took since is theirs.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_) ::unlink(path_.c_str());
  held_ = false;
}

}  // namespace tarnwick::git
