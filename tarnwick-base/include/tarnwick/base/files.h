#pragma once
// Whole-file reads, whole writes to an open file, the one atomic replacement of a file's
// content, the folders a new file needs, and folders resolved.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// The one read of a file that another program may put anything in the place of (a working
// tree's files, the git folder's, records of our own): a regular file only, opened without
// following a link at its place and without waiting on what is no file (a named pipe opens
// at once and is refused), and never more of it than the reader allows, however it grows
// while it is read.
class RegularFile {
 public:
  // The regular file at `path`, open for reading: ELOOP for a link there, EISDIR for a
  // folder, EINVAL for anything else that is no regular file (a named pipe, a socket, a
  // device).
  static Result<RegularFile, IoError> open(const std::string& path);
  // The same for a file already open at `fd`, which it owns from now on (closed on failure
  // too).
  static Result<RegularFile, IoError> adopt(int fd);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // What fstat said of it when it was opened.
  const struct stat& status() const { return st_; }

  // All of it from where the reading stands, when that is at most `largest` bytes; EFBIG
  // when there is more: at once when its size says so (nothing of it is read), and when it
  // grew past that while it was read.
  Result<std::string, IoError> read_all(std::uint64_t largest);
  // The same in order, in pieces of at most 64 KiB given to `piece` (refused by its size as
  // read_all refuses it); a piece answered false ends the read with ECANCELED.
  Result<Unit, IoError> read_pieces(std::uint64_t largest, const std::function<bool(std::string_view)>& piece);

 private:
  // adopt, of a file that open opened itself or not.
  static Result<RegularFile, IoError> adopt_open(int fd, bool opened_here);
  RegularFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
  int fd_ = -1;
  struct stat st_ {};
};

// The whole content of the regular file at `path` (RegularFile) when it holds at most
// `largest` bytes.
Result<std::string, IoError> read_regular_file(const std::string& path, std::uint64_t largest);

// The whole content of a regular file smaller than `largest` bytes, for files that another
// program may put anything in the place of (locks, records, refs), read as RegularFile reads
// it. None when it cannot be opened, is no regular file, is or grows too large, or a read
// fails.
std::optional<std::string> read_small_file(const std::string& path, off_t largest);
// The same for a file already open at `fd`, which it closes in every case, with what fstat
// said of it in `st`.
std::optional<std::string> read_small_file_and_close(int fd, off_t largest, struct stat& st);

// What lstat finds at a path: nothing (or nothing it can see), a folder, or anything else (a
// file, a link, ...).
enum class OnDisk { kNothing, kFolder, kOther };
OnDisk on_disk(const std::string& path);

// Writes all of `bytes` to the open file `fd`, again after an interrupted or partial write.
// False on any failure, with errno saying which (EIO for a write that took nothing).
bool write_all(int fd, std::string_view bytes);

// What a replacement does with a symbolic link at the file's place.
enum class AtLink {
  // The link itself is replaced by a regular file; nothing is ever written through it.
  kReplaceLink,
  // The file the link leads to (through every further link, relative ones read from the
  // link's folder) is replaced, and the link stays. A link to nothing creates its target.
  kWriteThrough,
};

// Makes `bytes` the file's whole content: written to a new file in the same folder, synced,
// then renamed over it, so that a reader (or a failure half-way) sees the old content or
// the new, never a part, and a failure leaves no temporary file behind. A regular file
// keeps its mode; a new one gets 0644.
Result<Unit, IoError> replace_file(const std::string& path, std::string_view bytes, AtLink at_link);
// The same for `name` (a path relative to the folder) in the open folder `dir`.
Result<Unit, IoError> replace_file_at(int dir, const std::string& name, std::string_view bytes, AtLink at_link);

// What making the folders of a path does with a link standing where one of them is.
enum class FolderLinks {
  // A link to a folder is that folder (a git folder whose refs are links, as git-new-workdir
  // makes them, is written through).
  kFollow,
  // A link is not a folder: nothing is made or written through it (a working tree's files).
  kRefuse,
};

// Makes the folders `path` needs and lacks: each folder it names before its last '/', below
// `base` (the path is `base` + `path`; `base` itself, empty or ending in '/', is taken as
// there). Each is made with mode 0777 less the umask, as git makes them; one made meanwhile
// by another is fine. Something other than a folder at one of them (or a link, with
// kRefuse) fails with ENOTDIR; the folders made before it stay.
Result<Unit, IoError> make_folders_for(const std::string& base, std::string_view path, FolderLinks links);

// The path with its links and "." and ".." resolved, as the system finds it; as given when
// it cannot be resolved. No closing '/' (but for the root).
std::string resolved_folder(const std::string& path);

// A folder's path with one '/' at its end, for the names of what it holds to follow; an
// empty path stays empty.
std::string with_slash(std::string_view folder);

}  // namespace tarnwick
