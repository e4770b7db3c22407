#pragma once
// git's check of who owns a repository, made as git makes it where the engine's git runs
// start: libgit2 1.5 matches safe.directory by its own rules (a trailing slash matches, "*"
// does not), so a repository it opened could be one git then refuses, or the reverse.
#include <git2.h>

#include <optional>

#include "tarnwick/git/error.h"

namespace tarnwick::git {

// The refusal, in the interface language, of a repository git would not work in because
// another user owns it and no safe.directory entry of the user's own settings lets it in;
// none when git would work in it.
std::optional<GitError> ownership_refusal(git_repository* repo);

}  // namespace tarnwick::git
