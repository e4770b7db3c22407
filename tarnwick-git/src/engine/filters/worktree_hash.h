#pragma once
// The blob id of a working-tree file, taken from the file the one reader opened
// (tarnwick/base/files.h). libgit2's own hashing and filtering open the file by its path,
// where another program may have put a named pipe (the open would wait for a writer, with
// the repository's locks held) or a link since the file was looked at.
//
// A file of up to a few MiB is read whole and hashed or filtered from memory; a larger one
// is read by libgit2 in pieces, as it reads a path, from the same open file.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnwick/base/files.h"

namespace tarnwick::git {

// The id of the file's bytes as a blob, no filter applied; none when they cannot be read or
// are not the size fstat gave when the file was opened.
std::optional<git_oid> hash_unfiltered(RegularFile& file);
// The same for the regular file at `full`, opened as RegularFile opens it.
std::optional<git_oid> hash_unfiltered_at(const std::string& full);

// The id of the file as `filters` (not null) make it for the object store, from the bytes of
// the file when it was opened; none when a filter fails, their answer passes `answer_limit`
// or the file cannot be read. The answer is held as HeldAnswer holds it (past a few MiB, in
// a nameless file of the git folder), never whole in memory. The error libgit2 or a filter
// set is cleared.
std::optional<git_oid> hash_filtered(git_filter_list* filters, git_repository* repo, RegularFile& file,
                                     std::size_t answer_limit);

// The id the working-tree file at `path` (relative to the working tree, open as `file`) makes
// as a blob through the filters its attributes name for the way into the object store (with
// `flags`, git_filter_flag_t); none as for hash_filtered, or when the filters cannot be known.
std::optional<git_oid> hash_as_staged(git_repository* repo, const std::string& path, RegularFile& file,
                                      std::uint32_t flags);

}  // namespace tarnwick::git
