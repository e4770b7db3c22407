#pragma once
// How a set-aside record moves files: out of the working tree into the record's folder and
// back, by rename on one file system and by a copy that never holds a file in memory across
// two, never over something that stands at the place meanwhile but beside it.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git::aside {

// What an earlier version kept beside a file someone else put at its path is named after.
constexpr std::string_view kKeptSuffix = ".tarnwick-original";

// Syncs the file or folder at `path` (its entries, for a folder), never through a link.
void sync_path(const std::string& path);

// Copies what `st` says is at `from` to the new path `to`: a regular file by pieces (never
// opening anything else), a link as a link, a named pipe as a new one. A socket or a device
// node holds no content and is not copied. Answers false for those.
Result<bool, GitError> copy_entry(const std::string& from, const struct stat& st, const std::string& to);

// Moves what is at `from` to `to` (which must not exist), across file systems by a copy.
Result<Unit, GitError> move_entry(const std::string& from, const std::string& to);

// Puts the kept `slot` back at `full` over what the write left there (a file or link, or
// an empty folder); nothing to do when the slot is gone (never moved, or already back).
Result<Unit, GitError> put_slot_back(const std::string& slot, const std::string& full);

// Moves `slot` to `to` unless something is there already (EEXIST then).
bool move_no_replace(const std::string& slot, const std::string& to);

// The kept earlier version of `path` goes beside what now stands there: at
// "<path>.tarnwick-original", or, when a file stands at one of its folders, below
// "<that folder>.tarnwick-original"; a number follows when the name is taken. Folders
// are made on the way, never through a link. Answers the path it went to.
std::optional<std::string> keep_beside(const std::string& slot, const std::string& workdir, const std::string& path);

// The refusal of a file that could not come back: its path, why, and where it is kept.
GitError not_put_back(const std::string& path, const std::string& kept, const GitError& why);

// Removes a folder with all it holds; whatever cannot go stays.
void remove_folder(const std::string& folder);

}  // namespace tarnwick::git::aside
