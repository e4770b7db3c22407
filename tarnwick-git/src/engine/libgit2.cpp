#include "engine/libgit2.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/filter_drivers.h"
#include "engine/set_aside.h"
#include "engine/switch_record.h"
#include "engine/working_tree_encoding.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Extensions git writes that libgit2 can open a repository with: worktreeConfig only
    // makes git read "config.worktree" too, which the engine reads where it matters (the
    // sparse-checkout settings). Added to libgit2's own list, which stays as it is.
    const char* extra[] = {"worktreeconfig"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extra, std::size(extra));
    register_filter_drivers();
    register_working_tree_encoding();
  });
}

IndexSwap::~IndexSwap() {
  if (swapped_) git_repository_set_index(repo_, own_);
}

Result<Unit, GitError> IndexSwap::set(git_index* swapped) {
  TRY(check(git_repository_set_index(repo_, swapped)));
  swapped_ = true;
  return Unit{};
}

std::string oid_hex(const git_oid* id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return std::string(hex);
}

GitError last_git_error() {
  const git_error* e = git_error_last();
  if (!e || !e->message) return GitError::Git{0, "an unknown git error occurred"};
  const std::string_view message(e->message);
  // What libgit2 refuses for the repository's layout, whatever the operation, said in the
  // interface language: an index split by core.splitIndex (its "link" extension), a
  // working-tree operation on a repository without one.
  if (e->klass == GIT_ERROR_INDEX && message.find("unsupported mandatory extension: 'link'") != std::string_view::npos)
    return GitError::Message{translate("error.index.split")};
  if (message.find("not allowed against bare repositories") != std::string_view::npos)
    return GitError::Message{translate("error.repo.bare")};
  return GitError::Git{e->klass, lossy_utf8(e->message)};
}

namespace {

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// Whether the HEAD file of the git folder `dir` (closing '/') names `refname`.
bool head_file_names(const std::string& dir, const std::string& refname) {
  auto head = read_file_no_follow(dir + "HEAD");
  return head.ok() && trim(head.value()) == "ref: " + refname;
}

}  // namespace

std::optional<std::string> other_worktree_on(git_repository* repo, const std::string& refname) {
  const std::string own = with_slash(git_repository_path(repo));
  const std::string common = with_slash(git_repository_commondir(repo));
  // The main working tree: HEAD in the common folder, its tree the folder holding ".git".
  if (own != common && head_file_names(common, refname)) {
    std::string top = common.substr(0, common.size() - 1);
    if (top.size() > 5 && top.compare(top.size() - 5, 5, "/.git") == 0) top.resize(top.size() - 5);
    return top;
  }
  git_strarray names{};
  if (git_worktree_list(&names, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (std::size_t i = 0; i < names.count && !found; ++i) {
    const std::string dir = common + "worktrees/" + names.strings[i] + "/";
    if (dir == own || !head_file_names(dir, refname)) continue;
    git_worktree* raw_worktree = nullptr;
    if (git_worktree_lookup(&raw_worktree, repo, names.strings[i]) < 0) {
      git_error_clear();
      found = dir;
      continue;
    }
    found = git_worktree_path(raw_worktree);
    git_worktree_free(raw_worktree);
  }
  git_strarray_dispose(&names);
  return found;
}

GitError branch_in_other_worktree(const std::string& refname, const std::string& worktree) {
  std::string branch = refname;
  if (branch.rfind("refs/heads/", 0) == 0) branch.erase(0, 11);
  return GitError::Message{
      translate("error.branch.otherWorktree", {{"branch", lossy_utf8(branch)}, {"path", lossy_utf8(worktree)}})};
}

Result<std::string, GitError> to_git_path(std::string_view path) {
  if (has_nul(path)) return err(nul_byte_error());
  return std::string(path);
}

ObjectHandle head_peeled(git_repository* repo, git_object_t kind) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) {
    git_error_clear();
    return nullptr;
  }
  ReferenceHandle head_ref(head);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head, kind) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ObjectHandle(obj);
}

Result<CommitHandle, GitError> head_commit_of(git_repository* repo) {
  git_reference* head = nullptr;
  TRY(check(git_repository_head(&head, repo)));
  ReferenceHandle head_ref(head);
  git_object* peeled = nullptr;
  TRY(check(git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT)));
  return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

Result<IndexHandle, GitError> fresh_index(git_repository* repo) {
  git_index* index = nullptr;
  TRY(check(git_repository_index(&index, repo)));
  IndexHandle handle(index);
  TRY(check(git_index_read(index, 1)));
  return handle;
}

// The locked index

namespace {

std::atomic<long long> lock_wait_ms{1000};
std::atomic<unsigned long> temp_counter{0};

// An index another program holds the lock of; the text names the lock file, so that a user
// who finds no git running knows what to remove.
GitError index_locked(const std::string& lock_path) {
  return GitError::Message{translate("error.index.locked", {{"path", lossy_utf8(lock_path)}})};
}

GitError io_now() { return GitError::Io{IoError::from_current_errno()}; }

int open_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Copies the index file at `from` into the open file `to`, its modification time included
// (libgit2 and git judge racily clean entries against it). Answers false when there is no
// index file yet.
Result<bool, GitError> copy_index(const std::string& from, int to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) return false;
    return err(io_now());
  }
  struct stat st;
  if (::fstat(in, &st) != 0) {
    auto e = io_now();
    ::close(in);
    return err(std::move(e));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(to, std::string_view(buf, static_cast<std::size_t>(n))))) {
      auto e = io_now();
      ::close(in);
      return err(std::move(e));
    }
    if (n == 0) break;
  }
  ::close(in);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to, times) != 0) return err(io_now());
  return true;
}

// The whole of a small file, read without ever waiting on something that is not one.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

constexpr std::string_view kBreakerName = "tarnwick-lock-breaker";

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

}  // namespace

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
  const auto seen = read_small_file(lock_path);
  const auto seen_owner = seen ? lock_owner(*seen) : std::nullopt;
  if (!seen_owner || !owner_gone(*seen_owner)) return false;
  LockBreaker breaker;
  if (!breaker.take(dir)) return false;
  // Under the breaker, afresh: another may have cleared it and taken the lock meanwhile.
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;  // gone already: take it
  struct stat looked;
  std::string text;
  if (::fstat(fd, &looked) == 0 && S_ISREG(looked.st_mode) && looked.st_size < 4096) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  } else {
    ::close(fd);
    return false;
  }
  ::close(fd);
  const auto owner = lock_owner(text);
  if (!owner || !owner_gone(*owner)) return false;
  const std::string claimed = dir + "tarnwick-stale-lock-" + std::to_string(::getpid()) + "-" +
                              std::to_string(temp_counter.fetch_add(1));
  if (::rename(lock_path.c_str(), claimed.c_str()) != 0) return errno == ENOENT;
  struct stat moved;
  if (::lstat(claimed.c_str(), &moved) == 0 && (moved.st_ino != looked.st_ino || moved.st_dev != looked.st_dev)) {
    if (::link(claimed.c_str(), lock_path.c_str()) == 0) ::unlink(claimed.c_str());
    return false;
  }
  ::unlink(claimed.c_str());
  return true;
}

namespace {

// A file of ours in the git folder whose name ends in "<owner>.<n>", left by an owner that
// no longer runs.
bool left_by_gone_owner(const std::string& name, std::string_view prefix) {
  if (name.rfind(prefix, 0) != 0) return false;
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > prefix.size() &&
         owner_gone(std::string_view(name).substr(prefix.size(), dot - prefix.size()));
}

constexpr std::string_view kMarkPrefix = "tarnwick-lock-";
// The new content of a ref, written beside it before it takes the ref's place.
constexpr std::string_view kRefTempPrefix = "tarnwick-ref-";

// A ref's or the configuration's new content left by an owner that no longer runs (or the
// lock libgit2 made beside a configuration copy).
bool left_ref_temp(std::string name) {
  constexpr std::string_view lock = ".lock";
  if (name.size() > lock.size() && name.compare(name.size() - lock.size(), lock.size(), lock) == 0)
    name.resize(name.size() - lock.size());
  return left_by_gone_owner(name, kRefTempPrefix);
}

// With the lock held, nobody else is inside a locked index of this folder: the temporary
// indexes (and their lock files) found are left by a process that did not finish. The lock
// marks of others may be waiting for the lock still: only those of owners gone go.
void remove_left_temps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> left;
  bool breaker_left = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    breaker_left = breaker_left || name == kBreakerName;
    if (name.rfind("tarnwick-index-", 0) == 0 || name.rfind("tarnwick-stale-lock-", 0) == 0 ||
        left_by_gone_owner(name, kMarkPrefix) || left_ref_temp(name))
      left.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : left) ::unlink((dir + name).c_str());
  // A breaker's file whose holder was killed: once free, it goes as any holder's does.
  if (breaker_left) LockBreaker().take(dir);
}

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
    mark = dir + std::string(kMarkPrefix) + owner_mark() + "." + std::to_string(temp_counter.fetch_add(1));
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

// Removes the lock at `lock_path` if it is still the one we made (inode `ino`): one a user
// removed by hand and another program took since is theirs.
void remove_own_lock(const std::string& lock_path, ino_t ino) {
  struct stat st;
  if (::lstat(lock_path.c_str(), &st) == 0 && st.st_ino == ino) ::unlink(lock_path.c_str());
}

}  // namespace

struct LockedIndex::State {
  git_repository* repo = nullptr;
  std::string lock_path;
  std::string index_path;
  std::string temp_path;  // the new index is written here, then renamed over the index
  IndexHandle index;
  bool holds_lock = false;
  ino_t lock_ino = 0;  // the lock file we made

  State() = default;
  State(const State&) = delete;
  ~State() { release(); }

  void release() {
    if (index) {
      git_repository_set_index(repo, nullptr);  // the next use reads the index file again
      index.reset();
    }
    if (!temp_path.empty()) {
      ::unlink(temp_path.c_str());
      temp_path.clear();
    }
    if (holds_lock) {
      remove_own_lock(lock_path, lock_ino);
      holds_lock = false;
    }
  }
};

LockedIndex::LockedIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}
LockedIndex::LockedIndex(LockedIndex&&) noexcept = default;
LockedIndex& LockedIndex::operator=(LockedIndex&&) noexcept = default;
LockedIndex::~LockedIndex() = default;

git_index* LockedIndex::index() const { return state_ ? state_->index.get() : nullptr; }

Result<LockedIndex, GitError> LockedIndex::take(git_repository* repo) {
  auto state = std::make_unique<State>();
  state->repo = repo;
  std::string dir = git_repository_path(repo);
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  state->index_path = dir + "index";
  state->lock_path = state->index_path + ".lock";

  // Who holds it, for the one who finds it left behind by a kill: the lock names its owner
  // from the moment it exists.
  const std::string text = lock_text();
  const auto deadline = std::chrono::steady_clock::now() + index_lock_wait();
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (const auto ino = create_marked_lock(dir, state->lock_path, text)) {
      state->holds_lock = true;
      state->lock_ino = *ino;
      break;
    }
    if (errno != EEXIST) return err(io_now());
    if (clear_lock_left_by_us(dir, state->lock_path)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return err(index_locked(state->lock_path));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }

  // What a write killed half-way left is put back before anything else happens here.
  remove_left_temps(dir);
  const char* workdir = git_repository_workdir(repo);
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) git_error_clear();
  const LeftWrite switches = left_switch(repo);
  restore_left_aside(dir, workdir ? std::optional<std::string>(workdir) : std::nullopt, odb, &switches);
  git_odb_free(odb);

  // A file name of our own beside the index: libgit2 writes an index only to the path it
  // was read from, through a lock file of that path, and ours is already taken.
  int temp = -1;
  for (;;) {
    state->temp_path = dir + "tarnwick-index-" + std::to_string(::getpid()) + "-" +
                       std::to_string(temp_counter.fetch_add(1));
    temp = open_exclusive(state->temp_path);
    if (temp >= 0) break;
    if (errno != EEXIST) {
      state->temp_path.clear();
      return err(io_now());
    }
  }
  auto copied = copy_index(state->index_path, temp);
  ::close(temp);
  if (!copied.ok()) return err(std::move(copied).error());
  // No index yet: libgit2 starts from an empty one.
  if (!*copied) ::unlink(state->temp_path.c_str());

  git_index* raw_index = nullptr;
  TRY(check(git_index_open(&raw_index, state->temp_path.c_str())));
  state->index.reset(raw_index);
  TRY(check(git_repository_set_index(repo, raw_index)));
  TRY(check(git_index_set_caps(raw_index, GIT_INDEX_CAPABILITY_FROM_OWNER)));
  return LockedIndex(std::move(state));
}

Result<Unit, GitError> LockedIndex::write() { return write(nullptr, nullptr); }

Result<Unit, GitError> LockedIndex::write(
    const std::function<Result<Unit, GitError>(const std::string& checksum)>& ready,
    const std::function<Result<Unit, GitError>()>& in_place) {
  if (!state_ || !state_->index) return err(GitError::Git{GIT_ERROR_INDEX, "the index lock is no longer held"});
  State& s = *state_;
  TRY(check(git_index_write(s.index.get())));
  if (ready) {
    const auto checksum = index_checksum(s.temp_path);
    if (!checksum) return err(io_now());
    TRY(ready(*checksum));
  }
  // The earlier index is kept under a name of our own (a link to the same file) until
  // `in_place` is done, to come back should it fail.
  std::string earlier;
  if (in_place) {
    earlier = s.temp_path + "-earlier";
    if (::link(s.index_path.c_str(), earlier.c_str()) != 0) {
      if (errno != ENOENT) return err(io_now());
      earlier.clear();  // no index yet: none comes back
    }
  }
  // The new index takes the index's place while the lock, with our mark, still stands; the
  // lock goes after. Killed at any moment, what is left is our marked lock (which the next
  // take removes) beside the old index or the new one, never an index.lock that names
  // nobody.
  if (::rename(s.temp_path.c_str(), s.index_path.c_str()) != 0) {
    auto e = io_now();
    if (!earlier.empty()) ::unlink(earlier.c_str());
    return err(std::move(e));
  }
  s.temp_path.clear();
  if (in_place) {
    auto done = in_place();
    if (!done.ok()) {
      if (earlier.empty())
        ::unlink(s.index_path.c_str());
      else
        ::rename(earlier.c_str(), s.index_path.c_str());
      s.release();
      return done;
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
  }
  s.release();
  return Unit{};
}

// MarkedLock

Result<MarkedLock, GitError> MarkedLock::take(const std::string& dir, const std::string& lock_path) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string text = lock_text();
  for (int tries = 0;; ++tries) {
    if (const auto ino = create_marked_lock(folder, lock_path, text)) {
      MarkedLock out;
      out.path_ = lock_path;
      out.ino_ = *ino;
      out.held_ = true;
      return out;
    }
    if (errno != EEXIST || tries > 0 || !clear_lock_left_by_us(folder, lock_path)) return err(io_now());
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
  remove_own_lock(path_, ino_);
  held_ = false;
}

std::string ref_temp_path(const std::string& dir) {
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + std::string(kRefTempPrefix) + owner_mark() + "." + std::to_string(temp_counter.fetch_add(1));
}

std::optional<std::string> index_checksum(const std::string& index_path) {
  int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  unsigned char tail[20];
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 20 &&
            ::pread(fd, tail, sizeof tail, st.st_size - 20) == 20;
  ::close(fd);
  if (!ok) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : tail) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

void recover_left_behind(git_repository* repo) {
  std::string dir = git_repository_path(repo);
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  bool left = false;
  if (const auto text = read_small_file(dir + "index.lock")) {
    const auto owner = lock_owner(*text);
    left = owner && owner_gone(*owner);
  }
  // HEAD's lock, taken by a switch of ours only while HEAD moves, and the configuration's,
  // while the switch sets a new branch's upstream.
  (void)clear_lock_left_by_us(dir, dir + "HEAD.lock");
  std::string common = git_repository_commondir(repo);
  if (!common.empty() && common.back() != '/') common.push_back('/');
  (void)clear_lock_left_by_us(dir, common + "config.lock");
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      left = left || name == "tarnwick-aside" || name.rfind("tarnwick-index-", 0) == 0 ||
             name.rfind("tarnwick-stale-lock-", 0) == 0 || name == kBreakerName ||
             left_by_gone_owner(name, kMarkPrefix) || left_ref_temp(name);
    }
    ::closedir(d);
  }
  if (!left) return;
  // Taking the lock puts back and clears what is left; held by another, the next take does.
  auto locked = LockedIndex::take(repo);
  if (!locked.ok()) git_error_clear();
}

Result<Unit, GitError> update_index(git_repository* repo,
                                    const std::function<Result<Unit, GitError>(git_index*)>& change) {
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(repo));
  TRY(change(locked.index()));
  return locked.write();
}

void set_index_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }
std::chrono::milliseconds index_lock_wait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

// Repository

void Repository::Free::operator()(git_repository* r) const {
  if (r) git_repository_free(r);
}

std::optional<std::string> Repository::workdir() const {
  const char* w = repo_ ? git_repository_workdir(repo_.get()) : nullptr;
  if (!w) return std::nullopt;
  return std::string(w);
}

std::string Repository::common_dir() const {
  const char* c = repo_ ? git_repository_commondir(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

std::string Repository::git_dir() const {
  const char* c = repo_ ? git_repository_path(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

}  // namespace tarnwick::git
