#pragma once
// The checks every value from the page passes before it reaches git or the file system.
// Refusals are GitError::Message with the text translated in the current language.
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// The text libgit2 callers get for data holding a NUL byte.
inline constexpr std::string_view kNulByteMessage = "data contained a nul byte that could not be represented as a string";
GitError nul_byte_error();

// Branch, remote, tag, revision and commit-id values bound for a git command line.
Result<Unit, GitError> check_git_value(std::string_view value);
// A branch or tag name that becomes part of a refspec, after check_git_value: it must make
// a valid reference name below `prefix` ("refs/heads/" or "refs/tags/"), and it may not
// carry what a refspec reads as syntax (a leading '+', ':', the pattern characters '*',
// '?', '[' and '\\'); "error.ref.invalidChars" otherwise.
Result<Unit, GitError> check_refspec_name(std::string_view prefix, std::string_view name);
// Remote URLs (clone, new remote, changed URL). The caller keeps using the URL as given.
Result<Unit, GitError> check_remote_url(std::string_view url);
// The working-tree root joined with a path relative to it; absolute paths, drive and
// device prefixes (Windows rules, on every platform), ".." components and paths that
// name no file below the root are refused.
Result<std::string, GitError> join_repo_path(std::string_view root, std::string_view relative);
// The working folder every git run needs; "error.repo.bare" without one.
Result<std::string, GitError> require_workdir(const Repository& repo);

}  // namespace tarnwick::git
