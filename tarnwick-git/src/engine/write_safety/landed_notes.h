#pragma once
// The notes of what a write put in the working tree, one line an entry as it lands (the
// file's device, inode, size and times right after), so that putting things back after a
// kill removes only what the write itself left.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git::aside {

// What the write put at an entry's path, as lstat saw it right after.
struct Landed {
  unsigned long long dev, ino, size;
  long long mtime_s, mtime_ns, ctime_s, ctime_ns;
};
using LandedByEntry = std::unordered_map<std::size_t, Landed>;

// The note of entry `i` with what lstat says is there now.
std::string landed_line(std::size_t i, const struct stat& st);
// Whether `st` is the very file the note names, unchanged since.
bool same_file(const Landed& l, const struct stat& st);
// The notes of a write in the file at `path` (none when it is missing); a line cut short by a
// kill is no note. Read as a record's file is read (aside_record.h).
Result<LandedByEntry, GitError> read_landed(const std::string& path, std::size_t entries);

}  // namespace tarnwick::git::aside
