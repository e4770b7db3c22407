/*
 * Moves single files, links and pipes between the working tree and a record's slots, by rename
 * first and by copy and unlink when the two places lie on different file systems. copy_entry is
 * the fallback shared by move_entry, put_slot_back and move_no_replace, and keep_beside picks a
 * name and leaves the move to move_no_replace. A regular file's source is unlinked only after its
 * copy has been written and synced, so a stop in between leaves two files rather than none.
 */
#include "engine/write_safety/aside_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git::aside {

void sync_path(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here. Syncing is best
  // effort: a path that cannot be opened, a link among them, is passed over.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Result<bool, GitError> copy_entry(const std::string& from, const struct stat& st, const std::string& to) {
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return err(io_now());
    // readlink adds no NUL, so the string is cut to the bytes it reported.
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
  // The path may name something else by now than when `st` was taken, so the open descriptor
  // itself is asked whether it is a regular file.
  struct stat now;
  if (::fstat(in, &now) != 0 || !S_ISREG(now.st_mode)) {
    ::close(in);
    return err(GitError::Io{IoError::from_errno(EINVAL)});
  }
  // O_EXCL makes an existing `to` fail with EEXIST, which move_no_replace relies on when it
  // copies.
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
  // The umask may have taken bits away at creation: 0664 under umask 022 starts as 0644, and
  // fchmod makes it 0664 again.
  if (ok) ok = ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  // errno is read before the closes and the unlink below can change it.
  auto e = ok ? GitError(GitError::Io{}) : io_now();
  ::close(in);
  ::close(out);
  if (!ok) {
    ::unlink(to.c_str());
    return err(std::move(e));
  }
  return true;
}

Result<Unit, GitError> move_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Unit{};
  if (errno != EXDEV) return err(io_now());
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return err(io_now());
  TRY(copy_entry(from, st, to));
  // A source that cannot be removed takes its copy down again, so the entry does not end up in
  // both places.
  if (::unlink(from.c_str()) != 0) {
    auto e = io_now();
    ::unlink(to.c_str());
    return err(std::move(e));
  }
  return Unit{};
}

Result<Unit, GitError> put_slot_back(const std::string& slot, const std::string& full) {
  struct stat st;
  if (::lstat(slot.c_str(), &st) != 0) return Unit{};
  struct stat there;
  // rename cannot put a file over a folder, so an empty one goes first; a folder with content
  // fails here and the slot stays as it is.
  if (::lstat(full.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && ::rmdir(full.c_str()) != 0) return err(io_now());
  if (::rename(slot.c_str(), full.c_str()) == 0) return Unit{};
  // The slot was just seen, so ENOENT points to a missing parent folder. If the second rename
  // fails too, its errno is what the EXDEV test below sees.
  if (errno == ENOENT) {
    if (auto made = make_folders_for("", full, FolderLinks::kFollow); !made.ok())
      return err(GitError::Io{std::move(made).error()});
    if (::rename(slot.c_str(), full.c_str()) == 0) return Unit{};
  }
  if (errno != EXDEV) return err(io_now());
  // Copied beside `full`, so that the last step is a rename within one file system and `full`
  // never shows a partial copy. A leftover of an earlier run is unlinked first, as copy_entry
  // refuses an existing target.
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
  // These two errors mean that the kernel or the file system does not know RENAME_NOREPLACE; the
  // place is then looked at before a plain rename, with the same EEXIST for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat there;
  if (::lstat(to.c_str(), &there) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(slot.c_str(), to.c_str()) == 0;
}

std::optional<std::string> keep_beside(const std::string& slot, const std::string& workdir, const std::string& path) {
  // `cut` is where the suffix goes in. For "a/b/c.txt" with a file standing at "a/b", the loop
  // stops at the second slash with cut = 3, giving "a/b.tarnwick-original/c.txt"; with no such
  // file it gives "a/b/c.txt.tarnwick-original". lstat makes a link to a folder count as a
  // non-folder.
  std::size_t cut = path.size();
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st;
    if (::lstat((workdir + path.substr(0, slash)).c_str(), &st) != 0) break;
    if (!S_ISDIR(st.st_mode)) {
      cut = slash;
      break;
    }
  }
  // A failure of either step moves on to the next name ("-2", "-3" up to "-100"); after the last
  // one the slot is still where it was.
  for (int n = 1; n <= 100; ++n) {
    std::string kept = path.substr(0, cut) + std::string(kKeptSuffix);
    if (n > 1) kept += "-" + std::to_string(n);
    kept += path.substr(cut);
    const bool folders = make_folders_for(workdir, kept, FolderLinks::kRefuse).ok();
    if (folders && move_no_replace(slot, workdir + kept)) return kept;
  }
  return std::nullopt;
}

GitError not_put_back(const std::string& path, const std::string& kept, const GitError& why) {
  return GitError::Message{translate(
      "error.discard.notPutBack", {{"path", lossy_utf8(path)}, {"error", error_text(why)}, {"kept", lossy_utf8(kept)}})};
}

void remove_folder(const std::string& folder) {
  std::error_code ec;
  // The error_code overload reports file system errors through `ec`, which is dropped, instead of
  // throwing.
  std::filesystem::remove_all(folder, ec);
}
}  // namespace tarnwick::git::aside
