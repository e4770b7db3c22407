#pragma once
// Undoing a write by its set-aside record: what it created goes, what it moved comes back;
// after a kill, judged by the notes of what it put there, so that only what it left goes.
#include <git2.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/write_safety/landed_notes.h"
#include "engine/write_safety/set_aside.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git::aside {

// Undoes a write by its record (`folder`, with its closing '/'). Without `landed` everything
// at the entries' paths is the write's own (the write itself rolls back); with it (a write
// found after a kill), only what the notes name as the write's goes (a file it was cut
// short in, by its bytes, through `odb`), and an earlier version whose path someone else
// has filled meanwhile is kept beside it.
//
// With `repo`, a file found without its note that is not the object as it is stored is the
// write's when its clean filters make the object of it (a filtered file caught between its
// write and its note).
//
// With `only` (a record narrowed to the entries that could not come back), those alone are
// put back, and whatever stands at their paths is someone else's.
Result<Unit, GitError> roll_back_entries(const std::string& folder, const std::string& workdir,
                                         const std::vector<SetAside::Entry>& entries,
                                         const LandedByEntry* landed = nullptr, git_odb* odb = nullptr,
                                         const std::vector<std::size_t>* only = nullptr,
                                         git_repository* repo = nullptr);

}  // namespace tarnwick::git::aside
