#pragma once
// Whole-file reads, the one atomic replacement of a file's content, and folders resolved.
#include <string>
#include <string_view>

#include "tarnwick/base/os_error.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

// The whole content of the file; a symbolic link at `path` is not followed (ELOOP).
Result<std::string, IoError> read_file_no_follow(const std::string& path);

// What a replacement does with a symbolic link at the file's place.
enum class AtLink {
  // The link itself is replaced by a regular file; nothing is ever written through it.
  kReplaceLink,
  // The file the link leads to (through every further link, relative ones read from the
  // link's folder) is replaced, and the link stays. A link to nothing creates its target.
  kWriteThrough,
};

// Makes `bytes` the file's whole content: written to a new file in the same folder, synced,
// then renamed over it, so that a reader (or a failure half-way) sees the old content or
// the new, never a part, and a failure leaves no temporary file behind. A regular file
// keeps its mode; a new one gets 0644.
Result<Unit, IoError> replace_file(const std::string& path, std::string_view bytes, AtLink at_link);
// The same for `name` (a path relative to the folder) in the open folder `dir`.
Result<Unit, IoError> replace_file_at(int dir, const std::string& name, std::string_view bytes, AtLink at_link);

// The path with its links and "." and ".." resolved, as the system finds it; as given when
// it cannot be resolved. No closing '/' (but for the root).
std::string resolved_folder(const std::string& path);

}  // namespace tarnwick
