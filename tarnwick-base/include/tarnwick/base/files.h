#pragma once
// Whole-file reads and writes that never go through a symbolic link at the file's place.
#include <string>
#include <string_view>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// The whole content of the file; a symbolic link at `path` is not followed (ELOOP).
Result<std::string, IoError> read_file_no_follow(const std::string& path);

// Makes `bytes` the file's whole content: written to a new file beside it, then renamed
// over it, so that a reader (or a failure half-way) sees the old content or the new, never
// a part. A regular file keeps its mode; a new one gets 0644. A symbolic link at `path`
// is replaced by the file itself: nothing is ever written through it.
Result<Unit, IoError> replace_file_no_follow(const std::string& path, std::string_view bytes);

}  // namespace tarnwick
