#pragma once
// The filter drivers as git's own configuration reading finds them for a folder (includes
// and conditional includes as git resolves them).
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/parse.h"

namespace tarnwick::git {

// The drivers of the repository whose working tree (or git folder) is `folder`.
Result<FilterConfig, GitError> read_filter_config(std::string_view folder);

}  // namespace tarnwick::git
