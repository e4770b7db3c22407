/*
 * Compares files of the working tree with blobs of the repository, and writes a removed file back
 * from its blob. Where a blob's size matters, its header is read before any content, and
 * kStreamedBlobBytes decides whether the content comes from the object store at once or in pieces
 * through read_blob_streamed. The checks answer plain false when a file cannot be read, while
 * rebuild_slot reports its reason. It also uses is_object to see whether the file ever left its
 * path.
 */
#include "engine/write_safety/aside_objects.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/filters/blob_stream.h"
#include "engine/filters/worktree_hash.h"
#include "engine/foundation/libgit2.h"
#include "engine/write_safety/aside_files.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/os_error.h"

namespace tarnwick::git::aside {

namespace {

// What the file and the object are compared by, at a time.
constexpr std::size_t kComparedPiece = std::size_t{64} << 10;

// Whether the file at `full` (regular, `st` as lstat gave it, opened as `fd`) holds the
// first st.st_size bytes of the blob `id` of `size` bytes: compared piece by piece as the
// object is read, a small one from the object store, a large one streamed by git (run in
// `workdir`), so that no object is held whole whatever its size.
bool holds_start_of(git_odb* odb, int fd, const std::string& workdir, const std::string& path, const git_oid& id,
                    std::size_t size, std::size_t file_size) {
  // Counts the file's bytes not yet matched. Only `same` together with left == 0 is a match, so an
  // object that ends too early is none.
  std::size_t left = file_size;
  bool same = true;
  auto buf = std::make_unique<char[]>(kComparedPiece);
  // Compares the next bytes of the object with as many of the file; false to stop.
  auto compare = [&](const char* data, std::size_t n) {
    while (n > 0 && left > 0 && same) {
      // The object may arrive in pieces larger than the buffer: 100 KiB handed over at once are
      // compared as 64 KiB and then 36 KiB.
      const std::size_t want = std::min({n, left, kComparedPiece});
      std::size_t got = 0;
      // read may give fewer bytes than asked for, so the piece is filled up first; an end of file
      // or an error leaves it short, which counts as a difference.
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
    // Also false once the whole file has matched, so that the rest of a larger object need not be
    // streamed.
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

}  // namespace

bool is_object(git_odb* odb, const std::string& full, const struct stat& st, const std::string& id) {
  git_oid want;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // A different size settles the answer without reading the file; only a blob of equal size is
  // worth the hash below.
  if (!odb || git_oid_fromstr(&want, id.c_str()) < 0 || git_odb_read_header(&size, &type, odb, &want) < 0 ||
      type != GIT_OBJECT_BLOB || size != static_cast<std::size_t>(st.st_size)) {
    git_error_clear();
    return false;
  }
  const auto got = hash_unfiltered_at(full);
  return got && git_oid_equal(&want, &*got) != 0;
}

Result<bool, GitError> rebuild_slot(git_odb* odb, const std::string& workdir, const SetAside::Entry& e,
                                    const std::string& slot) {
  struct stat st;
  // The slot gets its name only by the rename at the end, so one that exists is complete.
  if (::lstat(slot.c_str(), &st) == 0) return true;
  // Type, permissions and content must all match for the file to count as never removed; with
  // other permissions, for one, the slot is rebuilt.
  if (::lstat((workdir + e.path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) == (e.old_perms & 07777) && is_object(odb, workdir + e.path, st, e.old_id))
    return false;
  // Names the object id as the place where the file is kept, since its content is still in the
  // object store and not in a slot.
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
  // A leftover ".new" was unlinked above because O_EXCL would refuse it. The file stays at 0600
  // while it is filled, and gets its own permissions only once the content is complete.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(io_now());
  // Holds the first failure; the later steps change the file only while it is empty.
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
    // A failed write stops the stream by answering false, and its error is noted here because
    // errno may be gone when read_blob_streamed returns. It is used only if the stream reports no
    // error of its own.
    std::optional<GitError> not_written;
    why = read_blob_streamed(workdir, e.path, id, size, [&](const char* data, std::size_t n) {
      if (write_all(fd, std::string_view(data, n))) return true;
      not_written = io_now();
      return false;
    });
    if (!why) why = std::move(not_written);
  }
  if (!why && ::fchmod(fd, static_cast<mode_t>(e.old_perms & 07777)) != 0) why = io_now();
  // The close comes first in the condition so that it runs after a failure too, and its result
  // counts because some file systems report a write error only then.
  if (::close(fd) != 0 && !why) why = io_now();
  if (!why && ::rename(temp.c_str(), slot.c_str()) != 0) why = io_now();
  if (why) {
    ::unlink(temp.c_str());
    return failed(*why);
  }
  return true;
}

bool holds_object(git_odb* odb, const std::string& workdir, const std::string& path, const struct stat& st,
                  const std::string& id) {
  const std::string full = workdir + path;
  git_oid want, got;
  if (id.empty() || git_oid_fromstr(&want, id.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  // Git stores a link as a blob of its target text, so that text is hashed as it is. The spare
  // byte shows a link that grew since lstat: with st_size 5 the buffer has 6 bytes, and a result
  // of 6 may be cut short and is refused.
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
  // An empty file is the start of any object, so it passes without a look into the store, even if
  // the object is missing there.
  if (st.st_size == 0) return true;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // A missing header is not the end: the hash of a whole file can be compared with the id without
  // the object. Only the comparison of a beginning needs it.
  const bool header = odb && git_odb_read_header(&size, &type, odb, &want) == 0 && type == GIT_OBJECT_BLOB;
  if (!header) git_error_clear();
  const auto file_size = static_cast<std::size_t>(st.st_size);
  // The whole of it: hashed as it is read.
  if (!header || file_size == size) {
    const auto hashed = hash_unfiltered_at(full);
    return hashed && git_oid_equal(&want, &*hashed);
  }
  // For an object of 1000 bytes, a file of 1000 is hashed above, one of 400 is compared with the
  // object's first 400 bytes below, and one of 1200 cannot be a part of it.
  if (file_size > size) return false;
  // The start of it.
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat now;
  // The inode ties the opened file to the one `st` describes; a file put there in between is not
  // judged in its place.
  const bool same = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_ino == st.st_ino &&
                    holds_start_of(odb, fd, workdir, path, want, size, file_size);
  ::close(fd);
  return same;
}

bool makes_object(git_repository* repo, const std::string& workdir, const std::string& path, const struct stat& st,
                  const std::string& id) {
  git_oid want;
  if (!repo || !S_ISREG(st.st_mode) || id.empty() || git_oid_fromstr(&want, id.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  auto file = RegularFile::open(workdir + path);
  // Inode and device must both match, so that the hash is of the file the caller looked at.
  if (!file.ok() || file->status().st_ino != st.st_ino || file->status().st_dev != st.st_dev) return false;
  // GIT_FILTER_ALLOW_UNSAFE keeps a line ending conversion that safecrlf would refuse from failing
  // the hash.
  const auto made = hash_as_staged(repo, path, *file, GIT_FILTER_ALLOW_UNSAFE);
  return made && git_oid_equal(&want, &*made);
}

}  // namespace tarnwick::git::aside
