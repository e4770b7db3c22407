#pragma once
// Writing a large blob into the working tree without holding it in memory.
//
// libgit2 reads a blob whole before it writes it (and runs it through the filters whole), so
// a checkout of a file of hundreds of megabytes costs as much memory. A blob that no filter
// changes on its way out is written here instead: git's own "cat-file blob" streams it from
// the object store, and its output goes to the file in chunks of a fixed size, so the
// memory of a write does not grow with the file. (git streams loose objects and packed ones
// stored whole; an object a pack stores as a delta git rebuilds in its own memory.)
#include <git2.h>
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// Blobs of at least this size are streamed when no filter applies to them.
inline constexpr std::size_t kStreamedBlobBytes = std::size_t{4} << 20;

// The size of the blob `id`, by its object header, when it is one to stream at `path`
// (repository-relative, '/' separated) with `mode`: a regular file of at least
// kStreamedBlobBytes to which a checkout's filters (attributes as the repository's index
// and working tree give them now, the configuration, registered drivers) apply none, so
// the bytes git keeps are exactly the bytes written. None for anything else, and for
// anything that cannot be told: that is left to libgit2's checkout.
std::optional<std::size_t> streamed_size(git_repository* repo, const std::string& path, const git_oid& id,
                                         git_filemode_t mode);

// Writes the blob `id` to `workdir + path`, where nothing may stand (the folders missing on
// the way are made), as git creates a file of `mode` (0666 or 0777 less the umask), and
// answers the written file's lstat data. git runs in `workdir` without touching the index
// (so it may run while the index lock is held). A failure removes what was written of the
// file and answers it with the path: "error.discard.blobNotWritten" with git's or the
// system's text, "error.discard.blobSize" when git gives more or fewer bytes than `size`.
Result<struct stat, GitError> write_blob_streamed(const std::string& workdir, const std::string& path,
                                                  const git_oid& id, git_filemode_t mode, std::size_t size);

// The size of the blob `id`, by its object header (from `odb`, the repository's object
// store), when it is one to write directly at `path` with `mode`: a regular file, of any
// size, to which a checkout's filters apply none, asked of libgit2 as streamed_size asks;
// with `unfiltered` the caller knows that no filter can apply to any path, and nothing is
// asked. None for anything else: that is left to libgit2's checkout.
std::optional<std::size_t> direct_size(git_repository* repo, git_odb* odb, const std::string& path,
                                       const git_oid& id, git_filemode_t mode, bool unfiltered);

// Whether `path` (repository-relative) names an attribute file (".gitattributes").
bool is_attributes_file(std::string_view path);

// Whether no filter can apply to any of `paths` on its way out or in: no line-ending
// conversion configured (core.autocrlf, core.eol) and no attribute file anywhere a checkout
// or a diff reads one for them (the system's and the user's, the repository's
// info/attributes, a .gitattributes in the index `index` or on disk in a folder on the way to
// any of them, `workdir` with its closing '/'): without attributes, neither line endings,
// ident, working-tree-encoding, a driver nor a diff driver applies. Anything that cannot be
// told answers false. With it, direct_size needs no look-up.
bool no_filter_can_apply(git_repository* repo, git_index* index, const std::string& workdir,
                         const std::vector<std::string_view>& paths);
// The same without the line-ending settings, which change no diff of two blobs: no attribute
// file anywhere libgit2 reads one for `paths`, so that no diff driver applies to any of them
// and each is told text or binary by its bytes alone.
bool no_attribute_can_apply(git_repository* repo, git_index* index, const std::string& workdir,
                            const std::vector<std::string_view>& paths);

// Writes such a blob as write_blob_streamed does, where nothing may stand, and answers the
// file's stat data: one of kStreamedBlobBytes or more is streamed by git, a smaller one read
// whole from `odb` and written at once (its bytes, as git keeps them, are the file's).
Result<struct stat, GitError> write_blob(git_odb* odb, const std::string& workdir, const std::string& path,
                                         const git_oid& id, git_filemode_t mode, std::size_t size);

// Hands the blob `id` of `size` bytes to `sink` as git's "cat-file blob" run in `workdir`
// streams it (without filters), a piece of at most 256 KiB at a time, so that reading a blob
// of any size holds no more than that. `sink` answers false to stop there: git is ended and
// nothing is answered. Otherwise answers what failed, as write_blob_streamed does (`path`
// names the file in the text).
std::optional<GitError> read_blob_streamed(const std::string& workdir, const std::string& path, const git_oid& id,
                                           std::size_t size, const std::function<bool(const char*, std::size_t)>& sink);

// An index entry for a file written with `id` and `mode`, carrying its lstat data `st`
// (so that a status finds it unchanged without hashing it again). `path` must outlive it.
git_index_entry index_entry_of(const std::string& path, const git_oid& id, git_filemode_t mode, const struct stat& st);

}  // namespace tarnwick::git
