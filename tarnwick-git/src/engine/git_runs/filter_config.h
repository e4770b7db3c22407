#pragma once
// A folder's filter drivers as git itself reads its configuration for what it runs: only
// git reads its files whole as it then runs (the environment's entries, GIT_CONFIG_GLOBAL,
// GIT_CONFIG_SYSTEM, GIT_CONFIG_NOSYSTEM, the working tree's own file and every conditional
// include), and libgit2 1.5 reads none of them whole. A driver our reading missed, or took
// for the user's, would run in a read.
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/parse.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// The filter drivers of the repository git finds at `folder` (its working tree or git folder), by
// whose they are, from "git config --show-scope" (parse_filter_config).
Result<FilterConfig, GitError> read_filter_config(const GitPlace& folder);

}  // namespace tarnwick::git
