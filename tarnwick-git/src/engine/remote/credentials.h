#pragma once
// Which credential helpers and prompt program git may run on a network run, and how our own
// helper is named in a configuration.
#include <string>
#include <string_view>

#include "tarnwick/git/engine.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// The "credential.helper" value that runs `program` (with git's action after it): an
// absolute path as it stands, or, when the path holds anything git's shell would read
// (spaces, quotes, '$' and the like), a shell command running the quoted path.
std::string helper_setting(const std::string& program);

// A setting that runs our helper from wherever it was installed when it was written.
bool names_our_helper(std::string_view setting);

// What a network run in `repo` may ask for credentials: the helper entries of the user's own
// configuration files (system, XDG and global, with what they include, as git finds them)
// and of the program's environment (GIT_CONFIG_COUNT and its entries, which git reads after
// the files), then our helper `program` where any configuration of the repository names it,
// and the prompt program of the user's settings (core.askPass there, else SSH_ASKPASS, as
// git picks it). Nothing that only the repository's own files (local, worktree, what they include)
// name is in it.
GitResult<CredentialAccess> credential_access(Repository& repo, const std::string& program);

}  // namespace tarnwick::git
