#include "engine/set_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include <git2.h>

#include "engine/blob_stream.h"
#include "engine/libgit2.h"
#include "engine/owner_mark.h"
#include "engine/worktree_hash.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

constexpr const char* kFolder = "tarnwick-aside";
constexpr const char* kRecord = "record";
constexpr const char* kWritten = "written";
constexpr const char* kKept = "kept";
// The list of the entries a record narrowed to: their positions, one a line, then this line.
constexpr std::string_view kKeptEnd = "end\n";
constexpr std::string_view kKeptSuffix = ".tarnwick-original";
// Each entry: its kind, then its path and NUL; from the second form on the kind is followed
// by the object id the write puts there (or nothing) and NUL; from the third on, a rebuilt
// entry's by "<permissions in octal> <object id>" of the file that stood there and NUL.
constexpr std::string_view kRecordHead = "tarnwick set-aside record 3\n";
constexpr std::string_view kSecondRecordHead = "tarnwick set-aside record 2\n";
constexpr std::string_view kFirstRecordHead = "tarnwick set-aside record 1\n";
static_assert(kRecordHead.size() == kFirstRecordHead.size() && kRecordHead.size() == kSecondRecordHead.size());
// The notes of unfiltered files kept before they are written, at most.
constexpr std::size_t kNotesBatch = std::size_t{64} << 10;
// What the file and the object are compared by, at a time.
constexpr std::size_t kComparedPiece = std::size_t{64} << 10;

void sync_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Copies what `st` says is at `from` to the new path `to`: a regular file by pieces (never
// opening anything else), a link as a link, a named pipe as a new one. A socket or a device
// node holds no content and is not copied. Answers false for those.
Result<bool, GitError> copy_entry(const std::string& from, const struct stat& st, const std::string& to) {
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return err(io_now());
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return err(io_now());
    return true;
  }
  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return err(io_now());
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return err(io_now());
  struct stat now;
  if (::fstat(in, &now) != 0 || !S_ISREG(now.st_mode)) {
    ::close(in);
    return err(GitError::Io{IoError::from_errno(EINVAL)});
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    auto e = io_now();
    ::close(in);
    return err(std::move(e));
  }
  auto buf = std::make_unique<char[]>(1 << 18);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.get(), 1 << 18);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(out, std::string_view(buf.get(), static_cast<std::size_t>(n))))) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  if (ok) ok = ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  auto e = ok ? GitError(GitError::Io{}) : io_now();
  ::close(in);
  ::close(out);
  if (!ok) {
    ::unlink(to.c_str());
    return err(std::move(e));
  }
  return true;
}

// Moves what is at `from` to `to` (which must not exist), across file systems by a copy.
Result<Unit, GitError> move_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Unit{};
  if (errno != EXDEV) return err(io_now());
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return err(io_now());
  TRY(copy_entry(from, st, to));
  if (::unlink(from.c_str()) != 0) {
    auto e = io_now();
    ::unlink(to.c_str());
    return err(std::move(e));
  }
  return Unit{};
}

GitError not_put_back(const std::string& path, const std::string& kept, const GitError& why) {
  return GitError::Message{translate(
      "error.discard.notPutBack", {{"path", lossy_utf8(path)}, {"error", error_text(why)}, {"kept", lossy_utf8(kept)}})};
}

// Whether the regular file at `full` (`st` as lstat gave it) holds exactly the blob `id` (hex).
bool is_object(git_odb* odb, const std::string& full, const struct stat& st, const std::string& id) {
  git_oid want;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (!odb || git_oid_fromstr(&want, id.c_str()) < 0 || git_odb_read_header(&size, &type, odb, &want) < 0 ||
      type != GIT_OBJECT_BLOB || size != static_cast<std::size_t>(st.st_size)) {
    git_error_clear();
    return false;
  }
  const auto got = hash_unfiltered_at(full);
  return got && git_oid_equal(&want, &*got) != 0;
}

// Whether the entry's earlier file left its path (moved aside, or removed to be rebuilt).
bool moved_out(SetAside::Kind kind) { return kind == SetAside::Kind::kAside || kind == SetAside::Kind::kRebuilt; }

// Writes the file a rebuilt entry removed into `slot` from the object store `odb` (a large one
// streamed by git, run in `workdir`), unless the slot holds it already: whole, or not at all
// (written beside it, then renamed), so that a kill meanwhile leaves nothing half written.
// Nothing is written where the file still stands at its path as it was (the write had not
// removed it yet, or it came back already): answers false then, true when the slot holds it.
Result<bool, GitError> rebuild_slot(git_odb* odb, const std::string& workdir, const SetAside::Entry& e,
                                    const std::string& slot) {
  struct stat st;
  if (::lstat(slot.c_str(), &st) == 0) return true;
  if (::lstat((workdir + e.path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) == (e.old_perms & 07777) && is_object(odb, workdir + e.path, st, e.old_id))
    return false;
  auto failed = [&](const GitError& why) { return err(not_put_back(e.path, e.old_id, why)); };
  git_oid id;
  if (!odb || git_oid_fromstr(&id, e.old_id.c_str()) < 0) {
    git_error_clear();
    return failed(GitError::Io{IoError::from_errno(ENOENT)});
  }
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) < 0 || type != GIT_OBJECT_BLOB) {
    GitError why = last_git_error();
    git_error_clear();
    return failed(why);
  }
  const std::string temp = slot + ".new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(io_now());
  std::optional<GitError> why;
  if (size < kStreamedBlobBytes) {
    git_odb_object* raw_object = nullptr;
    if (git_odb_read(&raw_object, odb, &id) < 0) {
      why = last_git_error();
      git_error_clear();
    } else {
      const OdbObjectHandle object(raw_object);
      const std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw_object)),
                                   git_odb_object_size(raw_object));
      if (!write_all(fd, bytes)) why = io_now();
    }
  } else {
    std::optional<GitError> not_written;
    why = read_blob_streamed(workdir, e.path, id, size, [&](const char* data, std::size_t n) {
      if (write_all(fd, std::string_view(data, n))) return true;
      not_written = io_now();
      return false;
    });
    if (!why) why = std::move(not_written);
  }
  if (!why && ::fchmod(fd, static_cast<mode_t>(e.old_perms & 07777)) != 0) why = io_now();
  if (::close(fd) != 0 && !why) why = io_now();
  if (!why && ::rename(temp.c_str(), slot.c_str()) != 0) why = io_now();
  if (why) {
    ::unlink(temp.c_str());
    return failed(*why);
  }
  return true;
}

// Puts the kept `slot` back at `full` over what the write left there (a file or link, or
// an empty folder); nothing to do when the slot is gone (never moved, or already back).
Result<Unit, GitError> put_slot_back(const std::string& slot, const std::string& full) {
  struct stat st;
  if (::lstat(slot.c_str(), &st) != 0) return Unit{};
  struct stat there;
  if (::lstat(full.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && ::rmdir(full.c_str()) != 0) return err(io_now());
  if (::rename(slot.c_str(), full.c_str()) == 0) return Unit{};
  if (errno == ENOENT) {
    if (auto made = make_folders_for("", full, FolderLinks::kFollow); !made.ok())
      return err(GitError::Io{std::move(made).error()});
    if (::rename(slot.c_str(), full.c_str()) == 0) return Unit{};
  }
  if (errno != EXDEV) return err(io_now());
  const std::string temp = full + ".tarnwick-put-back";
  ::unlink(temp.c_str());
  TRY(copy_entry(slot, st, temp));
  if (::rename(temp.c_str(), full.c_str()) != 0) {
    auto e = io_now();
    ::unlink(temp.c_str());
    return err(std::move(e));
  }
  ::unlink(slot.c_str());
  return Unit{};
}

// What the write put at an entry's path, as lstat saw it right after.
struct Landed {
  unsigned long long dev, ino, size;
  long long mtime_s, mtime_ns, ctime_s, ctime_ns;
};
using LandedByEntry = std::unordered_map<std::size_t, Landed>;

std::string landed_line(std::size_t i, const struct stat& st) {
  std::ostringstream out;
  out << i << ' ' << static_cast<unsigned long long>(st.st_dev) << ' ' << static_cast<unsigned long long>(st.st_ino)
      << ' ' << static_cast<unsigned long long>(st.st_size) << ' ' << static_cast<long long>(st.st_mtim.tv_sec) << ' '
      << static_cast<long long>(st.st_mtim.tv_nsec) << ' ' << static_cast<long long>(st.st_ctim.tv_sec) << ' '
      << static_cast<long long>(st.st_ctim.tv_nsec) << '\n';
  return out.str();
}

bool same_file(const Landed& l, const struct stat& st) {
  return l.dev == static_cast<unsigned long long>(st.st_dev) && l.ino == static_cast<unsigned long long>(st.st_ino) &&
         l.size == static_cast<unsigned long long>(st.st_size) && l.mtime_s == st.st_mtim.tv_sec &&
         l.mtime_ns == st.st_mtim.tv_nsec && l.ctime_s == st.st_ctim.tv_sec && l.ctime_ns == st.st_ctim.tv_nsec;
}

// The notes of a write; a line cut short by a kill is no note.
LandedByEntry read_landed(const std::string& path, std::size_t entries) {
  LandedByEntry out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no line feed: not complete
    std::istringstream fields(line);
    std::size_t i;
    Landed l;
    if (fields >> i >> l.dev >> l.ino >> l.size >> l.mtime_s >> l.mtime_ns >> l.ctime_s >> l.ctime_ns && i < entries)
      out[i] = l;
  }
  return out;
}

// Whether the file at `full` (regular, `st` as lstat gave it, opened as `fd`) holds the
// first st.st_size bytes of the blob `id` of `size` bytes: compared piece by piece as the
// object is read, a small one from the object store, a large one streamed by git (run in
// `workdir`), so that no object is held whole whatever its size.
bool holds_start_of(git_odb* odb, int fd, const std::string& workdir, const std::string& path, const git_oid& id,
                    std::size_t size, std::size_t file_size) {
  std::size_t left = file_size;
  bool same = true;
  auto buf = std::make_unique<char[]>(kComparedPiece);
  // Compares the next bytes of the object with as many of the file; false to stop.
  auto compare = [&](const char* data, std::size_t n) {
    while (n > 0 && left > 0 && same) {
      const std::size_t want = std::min({n, left, kComparedPiece});
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = ::read(fd, buf.get() + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      if (got != want || std::memcmp(buf.get(), data, want) != 0) same = false;
      data += want;
      n -= want;
      left -= want;
    }
    return same && left > 0;
  };
  if (size < kStreamedBlobBytes) {
    git_odb_object* raw_object = nullptr;
    if (git_odb_read(&raw_object, odb, &id) < 0) {
      git_error_clear();
      return false;
    }
    const OdbObjectHandle object(raw_object);
    compare(static_cast<const char*>(git_odb_object_data(raw_object)),
            std::min(git_odb_object_size(raw_object), file_size));
  } else if (workdir.empty() || read_blob_streamed(workdir, path, id, size, compare)) {
    return false;
  }
  return same && left == 0;
}

// Whether the file or link at `workdir + path` (as `st` says) holds the object `id` (hex) as
// git stores it, without filters, or the start of it: what a write cut short by a kill
// leaves (a file of no bytes at all among them). Such bytes are all in the repository.
bool holds_object(git_odb* odb, const std::string& workdir, const std::string& path, const struct stat& st,
                  const std::string& id) {
  const std::string full = workdir + path;
  git_oid want, got;
  if (id.empty() || git_oid_fromstr(&want, id.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size() ||
        git_odb_hash(&got, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) < 0) {
      git_error_clear();
      return false;
    }
    return git_oid_equal(&want, &got) != 0;
  }
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  const bool header = odb && git_odb_read_header(&size, &type, odb, &want) == 0 && type == GIT_OBJECT_BLOB;
  if (!header) git_error_clear();
  const auto file_size = static_cast<std::size_t>(st.st_size);
  // The whole of it: hashed as it is read.
  if (!header || file_size == size) {
    const auto hashed = hash_unfiltered_at(full);
    return hashed && git_oid_equal(&want, &*hashed);
  }
  if (file_size > size) return false;
  // The start of it.
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat now;
  const bool same = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino &&
                    holds_start_of(odb, fd, workdir, path, want, size, file_size);
  ::close(fd);
  return same;
}

// Moves `slot` to `to` unless something is there already (EEXIST then).
bool move_no_replace(const std::string& slot, const std::string& to) {
  if (::renameat2(AT_FDCWD, slot.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) {
    struct stat st;
    if (::lstat(slot.c_str(), &st) != 0) return false;
    auto copied = copy_entry(slot, st, to);  // never over something that is there
    if (!copied.ok() || !*copied) return false;
    ::unlink(slot.c_str());
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(slot.c_str(), to.c_str()) == 0;
}

// The kept earlier version of `path` goes beside what now stands there: at
// "<path>.tarnwick-original", or, when a file stands at one of its folders, below
// "<that folder>.tarnwick-original"; a number follows when the name is taken. Folders
// are made on the way, never through a link. Answers the path it went to.
std::optional<std::string> keep_beside(const std::string& slot, const std::string& workdir, const std::string& path) {
  std::size_t cut = path.size();
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st;
    if (::lstat((workdir + path.substr(0, slash)).c_str(), &st) != 0) break;
    if (!S_ISDIR(st.st_mode)) {
      cut = slash;
      break;
    }
  }
  for (int n = 1; n <= 100; ++n) {
    std::string kept = path.substr(0, cut) + std::string(kKeptSuffix);
    if (n > 1) kept += "-" + std::to_string(n);
    kept += path.substr(cut);
    const bool folders = make_folders_for(workdir, kept, FolderLinks::kRefuse).ok();
    if (folders && move_no_replace(slot, workdir + kept)) return kept;
  }
  return std::nullopt;
}

std::optional<std::vector<SetAside::Entry>> read_record(const std::string& path) {
  const auto read = read_small_file(path, std::numeric_limits<off_t>::max());
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  const bool third = bytes.compare(0, kRecordHead.size(), kRecordHead) == 0;
  const bool with_ids = third || bytes.compare(0, kSecondRecordHead.size(), kSecondRecordHead) == 0;
  if (!with_ids && bytes.compare(0, kFirstRecordHead.size(), kFirstRecordHead) != 0) return std::nullopt;
  std::vector<SetAside::Entry> entries;
  std::size_t at = kRecordHead.size();
  // The next field, up to its NUL.
  auto field = [&]() -> std::optional<std::string> {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    std::string out = bytes.substr(at, end - at);
    at = end + 1;
    return out;
  };
  while (at < bytes.size()) {
    const char kind = bytes[at++];
    if (kind != 'a' && kind != 'c' && kind != 'd' && !(third && kind == 'r')) return std::nullopt;
    SetAside::Entry e{static_cast<SetAside::Kind>(kind), {}, {}};
    if (with_ids) {
      auto id = field();
      if (!id) return std::nullopt;
      e.id = std::move(*id);
    }
    if (kind == 'r') {
      auto old = field();
      const std::size_t space = old ? old->find(' ') : std::string::npos;
      if (space == std::string::npos || space == 0 || space > 6 ||
          old->find_first_not_of("01234567") != space || old->size() != space + 1 + GIT_OID_HEXSZ)
        return std::nullopt;
      e.old_perms = static_cast<unsigned>(std::stoul(old->substr(0, space), nullptr, 8));
      e.old_id = old->substr(space + 1);
    }
    auto path = field();
    if (!path || path->empty()) return std::nullopt;
    e.path = std::move(*path);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The positions a narrowed record keeps; none when it was not narrowed (or the list was cut
// short by a kill, so never complete).
std::optional<std::vector<std::size_t>> read_kept(const std::string& path, std::size_t entries) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<std::size_t> out;
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) return std::nullopt;  // no line feed: not complete
    if (line + "\n" == kKeptEnd) return out;
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos || line.size() > 18)
      return std::nullopt;
    const std::size_t i = std::stoull(line);
    if (i < entries) out.push_back(i);
  }
  return std::nullopt;
}

// Puts back the entries a narrowed record keeps: at their paths when free, else beside what
// stands there (the write put nothing there; whatever is there is someone else's).
Result<Unit, GitError> put_back_kept(const std::string& folder, const std::string& workdir,
                                     const std::vector<SetAside::Entry>& entries,
                                     const std::vector<std::size_t>& kept, git_odb* odb) {
  std::optional<GitError> failure;
  for (std::size_t i : kept) {
    if (!moved_out(entries[i].kind)) continue;
    const std::string slot = folder + std::to_string(i);
    if (entries[i].kind == SetAside::Kind::kRebuilt) {
      auto rebuilt = rebuild_slot(odb, workdir, entries[i], slot);
      if (!rebuilt.ok() && !failure) failure = std::move(rebuilt).error();
      if (!rebuilt.ok() || !*rebuilt) continue;
    }
    const std::string full = workdir + entries[i].path;
    struct stat st;
    if (::lstat(slot.c_str(), &st) != 0) continue;
    const bool free = ::lstat(full.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && ::rmdir(full.c_str()) == 0);
    if (free && put_slot_back(slot, full).ok()) continue;
    if (keep_beside(slot, workdir, entries[i].path)) continue;
    if (!failure) failure = not_put_back(entries[i].path, slot, io_now());
  }
  if (failure) return err(std::move(*failure));
  return Unit{};
}

// Undoes a write by its record. Without `landed` everything at the entries' paths is the
// write's own (the write itself rolls back); with it (a write found after a kill), only
// what the notes name as the write's goes, and an earlier version whose path someone else
// has filled meanwhile is kept beside it.
//
// With `only` (a record narrowed to the entries that could not come back), those alone are
// put back, and whatever stands at their paths is someone else's.
Result<Unit, GitError> roll_back_entries(const std::string& folder, const std::string& workdir,
                                         const std::vector<SetAside::Entry>& entries,
                                         const LandedByEntry* landed = nullptr, git_odb* odb = nullptr,
                                         const std::vector<std::size_t>* only = nullptr) {
  if (only) return put_back_kept(folder, workdir, entries, *only, odb);
  auto ours = [&](std::size_t i, const struct stat& st) {
    if (!landed) return true;
    auto it = landed->find(i);
    if (it != landed->end()) return same_file(it->second, st);
    return holds_object(odb, workdir, entries[i].path, st, entries[i].id);
  };
  // What the write created goes first, its new folders deepest first, so that what comes
  // back finds its place free.
  std::vector<const std::string*> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.kind == SetAside::Kind::kFolder) folders.push_back(&e.path);
    if (e.kind != SetAside::Kind::kCreated) continue;
    const std::string full = workdir + e.path;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ours(i, st)) ::unlink(full.c_str());
  }
  std::sort(folders.begin(), folders.end(), [](const std::string* a, const std::string* b) { return *a > *b; });
  for (const std::string* f : folders) ::rmdir((workdir + *f).c_str());
  std::optional<GitError> failure;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!moved_out(entries[i].kind)) continue;
    const std::string slot = folder + std::to_string(i);
    const std::string full = workdir + entries[i].path;
    if (entries[i].kind == SetAside::Kind::kRebuilt) {
      auto rebuilt = rebuild_slot(odb, workdir, entries[i], slot);
      if (!rebuilt.ok() && !failure) failure = std::move(rebuilt).error();
      if (!rebuilt.ok() || !*rebuilt) continue;
    }
    struct stat kept, there;
    if (landed && ::lstat(slot.c_str(), &kept) == 0 && ::lstat(full.c_str(), &there) == 0 &&
        !S_ISDIR(there.st_mode) && !ours(i, there) && keep_beside(slot, workdir, entries[i].path))
      continue;
    auto back = put_slot_back(slot, full);
    if (!back.ok() && landed && ::lstat(slot.c_str(), &kept) == 0 && keep_beside(slot, workdir, entries[i].path))
      continue;
    if (!back.ok() && !failure) failure = not_put_back(entries[i].path, slot, back.error());
  }
  if (failure) return err(std::move(*failure));
  return Unit{};
}

// A note of the write's own, whole; none when it has none (or it cannot be read).
std::optional<std::string> read_note(const std::string& path) {
  return read_small_file(path, std::numeric_limits<off_t>::max());
}

void remove_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

Result<SetAside, GitError> SetAside::begin(const std::string& git_dir, const std::string& workdir,
                                           std::vector<Entry> entries) {
  std::string dir = git_dir;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  const std::string parent = dir + kFolder;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return err(io_now());
  SetAside s;
  s.parent_ = parent;
  s.workdir_ = workdir;
  if (!s.workdir_.empty() && s.workdir_.back() != '/') s.workdir_.push_back('/');
  for (;;) {
    s.folder_ = parent + "/" + owned_name("") + "/";
    if (::mkdir(s.folder_.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return err(io_now());
  }
  std::string bytes(kRecordHead);
  for (const auto& e : entries) {
    bytes.push_back(static_cast<char>(e.kind));
    bytes += e.id;
    bytes.push_back('\0');
    if (e.kind == Kind::kRebuilt) {
      char perms[16];
      std::snprintf(perms, sizeof perms, "%o ", e.old_perms & 07777);
      bytes += perms + e.old_id;
      bytes.push_back('\0');
    }
    bytes += e.path;
    bytes.push_back('\0');
  }
  const std::string temp = s.folder_ + kRecord + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    auto e = io_now();
    remove_folder(s.folder_);
    return err(std::move(e));
  }
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  auto e = written ? GitError(GitError::Io{}) : io_now();
  ::close(fd);
  if (!written || ::rename(temp.c_str(), (s.folder_ + kRecord).c_str()) != 0) {
    if (written) e = io_now();
    remove_folder(s.folder_);
    return err(std::move(e));
  }
  // The record's name, and with it the new folder's (made in the same journal transaction
  // on Linux's journaling file systems, as the aside folder's own entry always was).
  sync_path(s.folder_);
  s.entries_ = std::move(entries);
  for (std::size_t i = 0; i < s.entries_.size(); ++i)
    if (s.entries_[i].kind != Kind::kFolder) s.by_path_.emplace(s.entries_[i].path, i);
  return s;
}

SetAside::SetAside(SetAside&& other) noexcept
    : parent_(std::move(other.parent_)),
      folder_(std::move(other.folder_)),
      workdir_(std::move(other.workdir_)),
      entries_(std::move(other.entries_)),
      by_path_(std::move(other.by_path_)),
      written_fd_(std::exchange(other.written_fd_, -1)),
      pending_notes_(std::move(other.pending_notes_)),
      filtered_noted_(other.filtered_noted_) {}

SetAside& SetAside::operator=(SetAside&& other) noexcept {
  if (this != &other) {
    if (written_fd_ >= 0) ::close(written_fd_);
    parent_ = std::move(other.parent_);
    folder_ = std::move(other.folder_);
    workdir_ = std::move(other.workdir_);
    entries_ = std::move(other.entries_);
    by_path_ = std::move(other.by_path_);
    written_fd_ = std::exchange(other.written_fd_, -1);
    pending_notes_ = std::move(other.pending_notes_);
    filtered_noted_ = other.filtered_noted_;
  }
  return *this;
}

SetAside::~SetAside() {
  if (written_fd_ >= 0) ::close(written_fd_);
}

void SetAside::write_notes(const std::string& lines) {
  if (written_fd_ < 0)
    written_fd_ = ::open((folder_ + kWritten).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (written_fd_ < 0) return;  // unnoted, what it wrote is kept after a kill: nothing is lost
  (void)write_all(written_fd_, lines);
}

void SetAside::note_written(const std::string& path) {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  struct stat st;
  if (::lstat((workdir_ + path).c_str(), &st) != 0) return;
  filtered_noted_ = true;
  write_notes(landed_line(it->second, st));
}

void SetAside::note_written(const std::string& path, const struct stat& st) {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  pending_notes_ += landed_line(it->second, st);
  if (pending_notes_.size() >= kNotesBatch) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
}

void SetAside::sync_written() {
  if (!pending_notes_.empty()) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
  if (written_fd_ >= 0 && filtered_noted_) (void)::fsync(written_fd_);
}

Result<Unit, GitError> SetAside::move(std::size_t i) {
  if (entries_[i].kind == Kind::kRebuilt) {
    if (::unlink((workdir_ + entries_[i].path).c_str()) != 0) return err(io_now());
    return Unit{};
  }
  if (entries_[i].kind != Kind::kAside) return Unit{};
  return move_entry(workdir_ + entries_[i].path, folder_ + std::to_string(i));
}

void SetAside::sync() { sync_path(folder_); }

Result<Unit, GitError> SetAside::put_back(std::size_t i, git_odb* odb) {
  const std::string slot = folder_ + std::to_string(i);
  if (entries_[i].kind == Kind::kRebuilt) {
    TRY_ASSIGN(const bool rebuilt, rebuild_slot(odb, workdir_, entries_[i], slot));
    if (!rebuilt) return Unit{};
  }
  auto back = put_slot_back(slot, workdir_ + entries_[i].path);
  if (!back.ok()) return err(not_put_back(entries_[i].path, slot, back.error()));
  return Unit{};
}

Result<Unit, GitError> SetAside::roll_back(git_odb* odb) {
  TRY(roll_back_entries(folder_, workdir_, entries_, nullptr, odb));
  drop();
  return Unit{};
}

Result<Unit, GitError> SetAside::roll_back_noted(git_odb* odb) {
  if (!pending_notes_.empty()) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
  const auto landed = read_landed(folder_ + kWritten, entries_.size());
  TRY(roll_back_entries(folder_, workdir_, entries_, &landed, odb));
  drop();
  return Unit{};
}

Result<Unit, GitError> SetAside::keep_note(const std::string& name, const std::string& bytes) {
  const std::string temp = folder_ + name + ".new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(io_now());
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  auto e = written ? GitError(GitError::Io{}) : io_now();
  ::close(fd);
  if (written && ::rename(temp.c_str(), (folder_ + name).c_str()) == 0) {
    sync_path(folder_);
    return Unit{};
  }
  if (written) e = io_now();
  ::unlink(temp.c_str());
  return err(std::move(e));
}

void SetAside::drop_note(const std::string& name) {
  ::unlink((folder_ + name).c_str());
  sync_path(folder_);
}

void SetAside::drop() {
  if (written_fd_ >= 0) {
    ::close(written_fd_);
    written_fd_ = -1;
  }
  // The record first: without it, what is left in the folder is never put back.
  ::unlink((folder_ + kRecord).c_str());
  remove_folder(folder_);
  ::rmdir(parent_.c_str());  // the last one out
}

void SetAside::drop_all_but(const std::vector<std::size_t>& kept) {
  if (kept.empty()) return drop();
  if (written_fd_ >= 0) {
    ::close(written_fd_);
    written_fd_ = -1;
  }
  // The list goes in by one rename: till then the whole record holds (a kill undoes the
  // whole write, as before it was done), from then on only the list does.
  std::string bytes;
  for (std::size_t i : kept) bytes += std::to_string(i) + "\n";
  bytes += kKeptEnd;
  const std::string temp = folder_ + kKept + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the whole record stays: nothing of the user's is lost
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), (folder_ + kKept).c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }
  sync_path(folder_);
  // What the write kept of the rest goes (the edits it discarded), and its notes.
  std::vector<bool> keep(entries_.size(), false);
  for (std::size_t i : kept)
    if (i < keep.size()) keep[i] = true;
  ::unlink((folder_ + kWritten).c_str());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!keep[i] && moved_out(entries_[i].kind)) remove_folder(folder_ + std::to_string(i));
}

void restore_left_aside(const std::string& git_dir, const std::optional<std::string>& workdir, git_odb* odb,
                        const LeftWrite* kind) {
  std::string dir = git_dir;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  const std::string parent = dir + kFolder;
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::string root = workdir.value_or("");
  if (!root.empty() && root.back() != '/') root.push_back('/');
  for (const auto& name : names) {
    if (!left_by_gone_owner(name, "")) continue;
    const std::string folder = parent + "/" + name + "/";
    const auto entries = read_record(folder + kRecord);
    if (entries) {
      std::optional<std::string> note;
      if (kind && !kind->note.empty()) note = read_note(folder + kind->note);
      const auto outcome = note && kind->finish ? kind->finish(*note) : LeftWrite::Outcome::kUndo;
      if (outcome == LeftWrite::Outcome::kLeave) continue;
      if (outcome == LeftWrite::Outcome::kFinished) {
        // Finished: what it kept goes with it.
        ::unlink((folder + kRecord).c_str());
        remove_folder(folder);
        continue;
      }
      const auto landed = read_landed(folder + kWritten, entries->size());
      const auto kept = read_kept(folder + kKept, entries->size());
      if (root.empty() || !roll_back_entries(folder, root, *entries, &landed, odb, kept ? &*kept : nullptr).ok())
        continue;
      if (note && kind->undone) kind->undone(*note);
      ::unlink((folder + kRecord).c_str());
    }
    // No record: it was never complete (nothing moved), or the write was done.
    remove_folder(folder);
  }
  ::rmdir(parent.c_str());
}

}  // namespace tarnwick::git
