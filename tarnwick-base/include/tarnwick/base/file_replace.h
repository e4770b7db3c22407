#pragma once
// Replacing a small file's whole content so that a failure half-way never leaves a part of
// the new text in place of the old.
#include <string>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// Writes `text` to a new file beside `path` and renames it over `path`: a reader sees the
// old content or the new. The file keeps its mode (a new one gets 0644). A symbolic link
// at `path` is written through, in place, so that the link stays.
Result<Unit, IoError> replace_file_content(const std::string& path, const std::string& text);

}  // namespace tarnwick
