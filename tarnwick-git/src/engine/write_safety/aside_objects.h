#pragma once
// The files a set-aside record names by their objects: whether a file in the working tree
// holds an object of the repository (whole, or the start of it, as a write cut short by a
// kill leaves it), and a removed file written back from the object store. No object is held
// whole in memory whatever its size: a large one is streamed by git.
#include <git2.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "engine/write_safety/set_aside.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git::aside {

// Whether the regular file at `full` (`st` as lstat gave it) holds exactly the blob `id` (hex).
bool is_object(git_odb* odb, const std::string& full, const struct stat& st, const std::string& id);

// Writes the file a rebuilt entry removed into `slot` from the object store `odb` (a large one
// streamed by git, run in `workdir`), unless the slot holds it already: whole, or not at all
// (written beside it, then renamed), so that a kill meanwhile leaves nothing half written.
// Nothing is written where the file still stands at its path as it was (the write had not
// removed it yet, or it came back already): answers false then, true when the slot holds it.
Result<bool, GitError> rebuild_slot(git_odb* odb, const std::string& workdir, const SetAside::Entry& e,
                                    const std::string& slot);

// Whether the file or link at `workdir + path` (as `st` says) holds the object `id` (hex) as
// git stores it, without filters, or the start of it: what a write cut short by a kill
// leaves (a file of no bytes at all among them). Such bytes are all in the repository.
bool holds_object(git_odb* odb, const std::string& workdir, const std::string& path, const struct stat& st,
                  const std::string& id);

// Whether the regular file at `workdir + path` (as `st` says) makes the blob `id` (hex) through
// the clean filters its attributes name, as git would stage it: a filtered file a write put
// there whole, found before its note (the drivers that run are those of the caller's
// FilterScope).
bool makes_object(git_repository* repo, const std::string& workdir, const std::string& path, const struct stat& st,
                  const std::string& id);

}  // namespace tarnwick::git::aside
