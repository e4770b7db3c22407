#include "engine/write_safety/index_lock.h"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/owner_mark.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

std::atomic<long long> lock_wait_ms{1000};
std::atomic<unsigned long> temp_counter{0};

// The new index, written beside the index before it takes its place.
constexpr std::string_view kTempPrefix = "tarnwick-index-";

// An index another program holds the lock of; the text names the lock file, so that a user
// who finds no git running knows what to remove.
GitError index_locked(const std::string& lock_path) {
  return GitError::Message{translate("error.index.locked", {{"path", lossy_utf8(lock_path)}})};
}

// Copies the index file at `from` into the open file `to`, its modification time included
// (libgit2 and git judge racily clean entries against it). Answers false when there is no
// index file yet.
Result<bool, GitError> copy_index(const std::string& from, int to) {
  // A link is followed, as git follows it; a named pipe is not waited on.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    if (errno == ENOENT) return false;
    return err(io_now());
  }
  auto opened = RegularFile::adopt(in);
  if (!opened.ok()) return err(GitError::Io{std::move(opened).error()});
  RegularFile& index = *opened;
  int write_errno = 0;
  auto copied = index.read_pieces(std::numeric_limits<std::uint64_t>::max(), [&](std::string_view piece) {
    if (write_all(to, piece)) return true;
    write_errno = errno;
    return false;
  });
  if (!copied.ok()) return err(GitError::Io{write_errno != 0 ? IoError::from_errno(write_errno) : copied.error()});
  const struct stat& st = index.status();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to, times) != 0) return err(io_now());
  return true;
}

// Puts the earlier index, kept at `earlier` (empty: there was none), back at `index_path`
// after a failure `why` of the step that followed the new index. Should it not come back,
// the new index stays, and the answer says so; the earlier one is then kept at a name that
// no later write removes ("index.tarnwick-earlier").
Result<Unit, GitError> put_earlier_back(const std::string& index_path, const std::string& earlier,
                                        const GitError& why) {
  if (earlier.empty()) {
    if (::unlink(index_path.c_str()) == 0 || errno == ENOENT) return Unit{};
    const GitError cause = io_now();
    return err(GitError::Message{translate(
        "error.index.notRemoved",
        {{"path", lossy_utf8(index_path)}, {"error", error_text(why)}, {"cause", error_text(cause)}})});
  }
  if (::rename(earlier.c_str(), index_path.c_str()) == 0) return Unit{};
  const GitError cause = io_now();
  std::string kept = earlier;
  for (int n = 1; n <= 100; ++n) {
    const std::string name = index_path + ".tarnwick-earlier" + (n > 1 ? "-" + std::to_string(n) : std::string());
    if (::link(earlier.c_str(), name.c_str()) == 0) {
      ::unlink(earlier.c_str());
      kept = name;
      break;
    }
    if (errno != EEXIST) break;
  }
  return err(GitError::Message{translate("error.index.notPutBack", {{"path", lossy_utf8(index_path)},
                                                                    {"kept", lossy_utf8(kept)},
                                                                    {"error", error_text(why)},
                                                                    {"cause", error_text(cause)}})});
}

}  // namespace

struct LockedIndex::State {
  git_repository* repo = nullptr;
  std::string index_path;
  std::string temp_path;  // the new index is written here, then renamed over the index
  IndexHandle index;
  MarkedLock lock;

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
    lock.release();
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
  const std::string dir = with_slash(git_repository_path(repo));
  state->index_path = dir + "index";
  const std::string lock_path = state->index_path + ".lock";

  // Who holds it, for the one who finds it left behind by a kill: the lock names its owner
  // from the moment it exists.
  const auto deadline = std::chrono::steady_clock::now() + index_lock_wait();
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (auto made = MarkedLock::make(dir, lock_path)) {
      state->lock = std::move(*made);
      break;
    }
    if (errno != EEXIST) return err(io_now());
    if (clear_lock_left_by_us(dir, lock_path)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return err(index_locked(lock_path));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }

  // The index as it stands, under a file name of our own beside it: libgit2 writes an index
  // only to the path it was read from, through a lock file of that path, and ours is taken.
  // A second name of the same file costs nothing and keeps its times (libgit2 and git judge
  // racily clean entries against them); the index goes unread until libgit2 reads it once.
  // Where the file system has no links, or the index is no regular file (libgit2 would wait
  // on a named pipe), the copy's own read judges it.
  struct stat index_st;
  const bool regular = ::stat(state->index_path.c_str(), &index_st) == 0 && S_ISREG(index_st.st_mode);
  for (;;) {
    state->temp_path = dir + std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                       std::to_string(temp_counter.fetch_add(1));
    if (regular && ::link(state->index_path.c_str(), state->temp_path.c_str()) == 0) break;
    if (!regular) errno = EPERM;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) break;  // no index yet: libgit2 starts from an empty one
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV) {
      state->temp_path.clear();
      return err(io_now());
    }
    const int temp = ::open(state->temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp < 0) {
      if (errno == EEXIST) continue;
      state->temp_path.clear();
      return err(io_now());
    }
    auto copied = copy_index(state->index_path, temp);
    ::close(temp);
    if (!copied.ok()) return err(std::move(copied).error());
    if (!*copied) ::unlink(state->temp_path.c_str());
    break;
  }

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
      auto back = put_earlier_back(s.index_path, earlier, done.error());
      s.release();
      if (!back.ok()) return back;
      return done;
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
  }
  s.release();
  return Unit{};
}

std::string LockedIndex::new_index_name() const {
  if (!state_ || state_->temp_path.empty()) return {};
  return state_->temp_path.substr(state_->temp_path.rfind('/') + 1);
}

bool is_index_temp(std::string_view name) { return name.substr(0, kTempPrefix.size()) == kTempPrefix; }

std::optional<std::string> index_checksum(const std::string& index_path) {
  auto file = RegularFile::open(index_path);
  if (!file.ok()) return std::nullopt;
  const off_t size = file->status().st_size;
  unsigned char tail[20];
  if (size < 20 || ::pread(file->fd(), tail, sizeof tail, size - 20) != 20) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : tail) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

void set_index_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }
std::chrono::milliseconds index_lock_wait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

}  // namespace tarnwick::git
