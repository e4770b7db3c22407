#pragma once
// The files of a git folder that the engine reads itself (info/sparse-checkout, the records
// of its own writes): read as every file another program may put anything in the place of
// is read (RegularFile), and what stands there but cannot be read so is refused in the
// interface language, naming the file, so that no command waits on a named pipe or reads
// without end.
#include <cstdint>
#include <optional>
#include <string>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// The whole of the regular file at `path` when it holds at most `largest` bytes; none when
// nothing is there. A refusal naming the file when a link, a named pipe, a folder or a
// device stands there, when it holds more, or when it cannot be read.
Result<std::optional<std::string>, GitError> read_git_folder_file(const std::string& path, std::uint64_t largest);

}  // namespace tarnwick::git
