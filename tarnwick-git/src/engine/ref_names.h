#pragma once
// The checks of a new reference's name that libgit2 answers, so libgit2 started first
// (setup.h): the rest of the checks of what the page sends need nothing of the engine's
// and lie below every folder (tarnwick/git/validate.h).
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// The name of a new branch or tag, as git takes one below "refs/heads/" or "refs/tags/"
// (no leading '-', not "HEAD", a valid reference name), after check_name: "error.ref.empty",
// or "error.branch.nameInvalid" / "error.tag.nameInvalid" naming what was typed. libgit2's
// and git's own refusals say it in their English, and name the whole reference.
Result<Unit, GitError> check_branch_name(std::string_view name);
Result<Unit, GitError> check_tag_name(std::string_view name);

// A branch or tag name that becomes part of a refspec, after check_git_value: it must make
// a valid reference name below `prefix` ("refs/heads/" or "refs/tags/"), and it may not
// carry what a refspec reads as syntax (a leading '+', ':', the pattern characters '*',
// '?', '[' and '\\'); "error.ref.invalidChars" otherwise.
Result<Unit, GitError> check_refspec_name(std::string_view prefix, std::string_view name);

}  // namespace tarnwick::git
