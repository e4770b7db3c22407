/*
 * Copies blobs from the object store into the working tree as the bytes git keeps, and tells which
 * blobs may go that way past libgit2's filters. The size functions answer a size only for a
 * regular file found, or declared by the caller, to be free of filters; the write functions then
 * take that size as the exact count of bytes to expect. Large blobs go from a running git through
 * a sink into the file, smaller ones through memory. Both writers create the file themselves,
 * remove it again on failure, and answer the stat data from which index_entry_of builds an index
 * entry.
 */
#include "engine/filters/blob_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/filters/filter_reach.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/pause_point.h"
#include "engine/foundation/repo_config.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/process.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

// What one read of git's output may take, and so what a write holds at most.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// What is kept of git's standard error for the failure text.
constexpr std::size_t kErrorBytes = std::size_t{16} << 10;

GitError not_written(const std::string& path, const std::string& why) {
  return GitError::Message{translate("error.discard.blobNotWritten", {{"path", lossy_utf8(path)}, {"error", why}})};
}

std::string errno_text() { return IoError::from_current_errno().text(); }

// When git gives too much, `got` is the count at which reading stopped, which can be less than the
// blob's whole length.
GitError wrong_size(const std::string& path, std::size_t got, std::size_t size) {
  return GitError::Message{translate("error.discard.blobSize", {{"path", lossy_utf8(path)},
                                                                {"got", std::to_string(got)},
                                                                {"size", std::to_string(size)}})};
}

}  // namespace

std::optional<GitError> read_blob_streamed(const std::string& workdir, const std::string& path, const git_oid& id,
                                           std::size_t size, const std::function<bool(const char*, std::size_t)>& sink) {
  const std::string hex = oid_hex(&id);
  // The threshold comes to 1048576 bytes (4 MiB / 4), well under the 4 MiB from which
  // streamed_size answers a size.
  GitCommand command = GitCommand::in(workdir);
  // Replacement objects would give other bytes than the id the index is to hold. git streams
  // a packed object (one not stored as a delta) only above its big-file threshold, and reads
  // it whole below: the threshold is lowered for the run (it changes nothing else in a read).
  command.read_only()
      .arg("--no-replace-objects")
      .arg("-c")
      .arg("core.bigFileThreshold=" + std::to_string(kStreamedBlobBytes / 4))
      .arg("cat-file")
      .arg("blob")
      .arg(hex);
  // Driven piece by piece, not run whole: its output goes on to the sink a piece at a time
  // and is never held. Each read is bounded by git's progress, as a local run is.
  auto started = start_driven(spec_of(command));
  if (!started.ok()) return not_written(path, std::move(started).error().text());
  PipedChild& child = started->child;
  ChildProgress& progress = started->progress;
  child.take_stdin().close();
  ChildOutput out = child.take_stdout();
  ChildOutput err = child.take_stderr();

  std::unique_ptr<char[]> buf(new char[kChunkBytes]);
  std::size_t given = 0;
  std::optional<GitError> failed;
  bool stopped = false;
  for (;;) {
    auto got = out.read(buf.get(), kChunkBytes, progress);
    if (!got.ok()) {
      failed = not_written(path, std::move(got).error().text());
      break;
    }
    if (got->timed_out) {
      failed = not_written(path, stalled_text(Stalled::kLocal));
      break;
    }
    if (got->size == 0) break;
    // Tested before the sink sees the piece, so a sink gets at most `size` bytes: with a size of
    // 5000000 and 4900000 given, a piece of 200000 would make 5100000 and is refused whole.
    if (given + got->size > size) {
      failed = wrong_size(path, given + got->size, size);
      break;
    }
    given += got->size;
    if (!sink(buf.get(), got->size)) {
      stopped = true;
      break;
    }
  }
  // git may still be writing here, so it is ended rather than waited for. After a stop by the sink
  // `failed` is empty, so a sink that stopped over an error has to keep that error itself.
  if (failed || stopped) {
    child.end();
    return failed;
  }
  std::string err_text;
  for (;;) {
    auto got = err.read(buf.get(), kChunkBytes, progress);
    if (!got.ok() || got->timed_out || got->size == 0) break;
    // Past the limit the rest is read and dropped, so that git does not block on a full pipe: with
    // 10000 bytes held, a read of 10000 adds 6384.
    if (err_text.size() < kErrorBytes) err_text.append(buf.get(), std::min(got->size, kErrorBytes - err_text.size()));
  }
  auto status = child.wait_until(ProcessClock::now() + local_idle_limit());
  if (!status.ok()) return not_written(path, std::move(status).error().text());
  if (!*status) {
    child.end();
    return not_written(path, stalled_text(Stalled::kLocal));
  }
  // Asked before the count: a git that failed midway may also have given too few bytes, and its
  // own message says why.
  if (!(*status)->success()) {
    std::string text = git_failure_message("", err_text);
    return not_written(path, text.empty() ? "git cat-file blob " + std::string(hex) : text);
  }
  if (given != size) return wrong_size(path, given, size);
  return std::nullopt;
}


namespace {

// The size of the blob `id` by its object header; none for anything else.
std::optional<std::size_t> blob_size(git_odb* odb, const git_oid& id) {
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, odb, &id) < 0) {
    // An unknown object is an answer here, not a failure, so no error is left behind for a later
    // last_git_error to pick up.
    git_error_clear();
    return std::nullopt;
  }
  if (type != GIT_OBJECT_BLOB) return std::nullopt;
  return size;
}

// Whether a checkout's filters apply none to `path`, by libgit2's own look-up.
bool no_filter_at(git_repository* repo, const std::string& path) {
  git_filter_list* raw_filters = nullptr;
  if (git_filter_list_load(&raw_filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT) <
      0) {
    git_error_clear();
    return false;
  }
  FilterListHandle filters(raw_filters);
  // libgit2 leaves the list null when no filter applies.
  return !raw_filters;
}

}  // namespace

std::optional<std::size_t> streamed_size(git_repository* repo, const std::string& path, const git_oid& id,
                                         git_filemode_t mode) {
  // A symbolic link's blob is its target and a submodule's id names a commit, so neither is
  // written as a file.
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return std::nullopt;
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  OdbHandle odb(raw_odb);
  const auto size = blob_size(odb.get(), id);
  // The size test goes before the filter look-up. A blob of 4194303 bytes is refused, one of
  // 4194304 goes on to the look-up.
  if (!size || *size < kStreamedBlobBytes || !no_filter_at(repo, path)) return std::nullopt;
  return size;
}

// The slash is part of the comparison, so "docs/.gitattributes" matches and "my.gitattributes"
// does not.
bool is_attributes_file(std::string_view p) {
  constexpr std::string_view name = ".gitattributes";
  return p == name || (p.size() > name.size() && p.substr(p.size() - name.size() - 1) == "/.gitattributes");
}

namespace {

// No attribute file anywhere libgit2 reads one for `paths`: see no_filter_can_apply.
bool no_attributes_file(git_repository* repo, const RepoConfig& config, git_index* index, const std::string& workdir,
                        const std::vector<std::string_view>& paths) {
  if (config.is_set("core.attributesfile")) return false;
  // Only a plain "no such entry" counts as absent: a dangling link or a folder that may not be
  // searched counts as a file, since a wrong "absent" would let a filtered path be written
  // unfiltered.
  auto exists = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
  };
  const auto outer = outer_attribute_files(repo);
  if (!outer) return false;
  for (const std::string& path : *outer)
    if (exists(path)) return false;
  for (std::size_t i = 0, n = index ? git_index_entrycount(index) : 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e && is_attributes_file(e->path)) return false;
  }
  // The folders on the way to every entry, the top one included, each looked at once.
  std::unordered_set<std::string> folders{""};
  // Goes from the deepest folder up: "a/b/c.txt" adds "a/b/" and then "a/". A folder already in
  // the set was added with those above it, so "a/b/d.txt" stops at once. The test for slash > 0
  // keeps slash - 1 from wrapping.
  for (const std::string_view path : paths)
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
      if (!folders.insert(std::string(path.substr(0, slash + 1))).second) break;  // and the ones above it
  for (const auto& folder : folders)
    if (exists(workdir + folder + ".gitattributes")) return false;
  return true;
}

}  // namespace

bool no_filter_can_apply(git_repository* repo, git_index* index, const std::string& workdir,
                         const std::vector<std::string_view>& paths) {
  // As libgit2 reads them: its checkout and index act on these settings.
  const RepoConfig config = RepoConfig::as_libgit2_reads(repo);
  if (!config.read()) return false;
  if (line_endings_configured(config)) return false;
  return no_attributes_file(repo, config, index, workdir, paths);
}

bool no_attribute_can_apply(git_repository* repo, git_index* index, const std::string& workdir,
                            const std::vector<std::string_view>& paths) {
  const RepoConfig config = RepoConfig::as_libgit2_reads(repo);
  return config.read() && no_attributes_file(repo, config, index, workdir, paths);
}

// Unlike streamed_size this sets no least size and uses the caller's object store. A wrong
// `unfiltered` would lead to a file written without the filters it needs.
std::optional<std::size_t> direct_size(git_repository* repo, git_odb* odb, const std::string& path,
                                       const git_oid& id, git_filemode_t mode, bool unfiltered) {
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return std::nullopt;
  const auto size = blob_size(odb, id);
  if (!size || (!unfiltered && !no_filter_at(repo, path))) return std::nullopt;
  return size;
}

Result<struct stat, GitError> write_blob_streamed(const std::string& workdir, const std::string& path,
                                                  const git_oid& id, git_filemode_t mode, std::size_t size) {
  const std::string full = workdir + path;
  if (auto made = make_folders_for(workdir, path, FolderLinks::kRefuse); !made.ok())
    return err(not_written(path, made.error().text()));
  const mode_t perms = mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666;
  // O_EXCL makes an existing file or link an error, and that return comes before any unlink, so
  // the clean-up below is reached only for a file created here.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms);
  if (fd < 0) return err(not_written(path, errno_text()));
  std::optional<std::string> write_failure;
  std::size_t written = 0;
  std::optional<GitError> failed = read_blob_streamed(workdir, path, id, size, [&](const char* data, std::size_t n) {
    if (!write_all(fd, std::string_view(data, n))) {
      write_failure = errno_text();
      return false;
    }
    // Together with the test after the addition this picks out the one piece that crosses the
    // middle: at 4194304 bytes in full pieces of 262144, the eighth takes `written` from 1835008
    // to 2097152.
    const bool below_half = written < size / 2;
    written += n;
    if (written == n) pause_point("stream.first-piece-written");
    if (below_half && written >= size / 2) pause_point("stream.half-written");
    return true;
  });
  // read_blob_streamed answers nothing when the sink stops it, so the failed write is turned into
  // an error here.
  if (!failed && write_failure) failed = not_written(path, *write_failure);
  // The close runs on failure too; its own error, which can report a late write failure, counts
  // only when nothing failed before.
  if (::close(fd) != 0 && !failed) failed = not_written(path, errno_text());
  struct stat st;
  if (!failed && ::lstat(full.c_str(), &st) != 0) failed = not_written(path, errno_text());
  if (failed) {
    ::unlink(full.c_str());
    return err(std::move(*failed));
  }
  return st;
}

Result<struct stat, GitError> write_blob(git_odb* odb, const std::string& workdir, const std::string& path,
                                         const git_oid& id, git_filemode_t mode, std::size_t size) {
  if (size >= kStreamedBlobBytes) return write_blob_streamed(workdir, path, id, mode, size);
  git_odb_object* raw_object = nullptr;
  if (git_odb_read(&raw_object, odb, &id) < 0) {
    GitError why = last_git_error();
    git_error_clear();
    return err(not_written(path, error_text(why)));
  }
  OdbObjectHandle object(raw_object);
  // The view below spans `size` bytes of the object's data, so a differing length must be turned
  // away first.
  if (git_odb_object_type(raw_object) != GIT_OBJECT_BLOB || git_odb_object_size(raw_object) != size)
    return err(wrong_size(path, git_odb_object_size(raw_object), size));
  const std::string full = workdir + path;
  const mode_t perms = mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(full.c_str(), kFlags, perms);
  // Its folders are made only when one is missing.
  if (fd < 0 && errno == ENOENT) {
    if (auto made = make_folders_for(workdir, path, FolderLinks::kRefuse); !made.ok())
      return err(not_written(path, made.error().text()));
    fd = ::open(full.c_str(), kFlags, perms);
  }
  if (fd < 0) return err(not_written(path, errno_text()));
  struct stat st;
  const std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw_object)), size);
  bool ok = write_all(fd, bytes) && ::fstat(fd, &st) == 0;
  // Taken before close, which may replace errno.
  std::string why = ok ? std::string() : errno_text();
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = errno_text();
  }
  if (!ok) {
    ::unlink(full.c_str());
    return err(not_written(path, why));
  }
  return st;
}

git_index_entry index_entry_of(const std::string& path, const git_oid& id, git_filemode_t mode, const struct stat& st) {
  git_index_entry e{};
  e.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
  e.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  e.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
  e.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  e.dev = static_cast<std::uint32_t>(st.st_dev);
  e.ino = static_cast<std::uint32_t>(st.st_ino);
  // git's own mode, not st_mode, whose permission bits follow the umask.
  e.mode = static_cast<std::uint32_t>(mode);
  e.uid = static_cast<std::uint32_t>(st.st_uid);
  e.gid = static_cast<std::uint32_t>(st.st_gid);
  // The index holds 32-bit fields, so larger values are cut: a size of 5368709120 is kept as
  // 1073741824.
  e.file_size = static_cast<std::uint32_t>(st.st_size);
  e.id = id;
  e.path = path.c_str();
  return e;
}

}  // namespace tarnwick::git
