#pragma once
// Reading HEAD for the page, outside the engine's table of operations.
#include <optional>
#include <string>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// The id (40 lower-case hexadecimal digits) of the commit HEAD points to, detached or on a
// branch; none while the current branch has no commit yet.
Result<std::optional<std::string>, GitError> head_commit_id(Repository& repo);

}  // namespace tarnwick::git
