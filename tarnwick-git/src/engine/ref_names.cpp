/*
 * Decides whether a name can become a branch, a tag or part of a refspec, putting the engine's own
 * checks before libgit2's. Branches and tags share one helper and differ only in the validator and
 * message key they pass; a refspec name is judged joined to its prefix.
 */
#include "engine/ref_names.h"

#include <git2.h>

#include <string>

#include "engine/foundation/libgit2.h"
#include "engine/setup.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

namespace {

Result<Unit, GitError> check_new_ref_name(std::string_view name, int (*is_valid)(int*, const char*),
                                          std::string_view refused_key) {
  TRY(check_name(name));
  if (name.empty()) return err(GitError::Message{translate("error.ref.empty")});
  ensure_libgit2();
  int valid = 0;
  const std::string owned(name);
  // Below zero the check itself failed, so libgit2's error is passed on; a name merely refused
  // leaves valid at 0.
  if (is_valid(&valid, owned.c_str()) < 0) return err(last_git_error());
  // libgit2 lets "HEAD" through as a tag ("refs/tags/HEAD"), which would read as HEAD itself.
  if (!valid || owned == "HEAD") return err(GitError::Message{translate(refused_key, {{"name", owned}})});
  return Unit{};
}

}  // namespace

Result<Unit, GitError> check_branch_name(std::string_view name) {
  return check_new_ref_name(name, git_branch_name_is_valid, "error.branch.nameInvalid");
}

Result<Unit, GitError> check_tag_name(std::string_view name) {
  return check_new_ref_name(name, git_tag_name_is_valid, "error.tag.nameInvalid");
}

Result<Unit, GitError> check_refspec_name(std::string_view prefix, std::string_view name) {
  TRY(check_git_value(name));
  // A leading '+' is legal in a reference name, so libgit2 would let it pass below.
  if (name.front() == '+' || name.find_first_of(":*?[\\") != std::string_view::npos)
    return err(GitError::Message{translate("error.ref.invalidChars")});
  const std::string full = std::string(prefix) + std::string(name);
  ensure_libgit2();
  int valid = 0;
  // Failure and refusal give the same message here, so libgit2's own error is cleared rather than
  // left behind.
  if (git_reference_name_is_valid(&valid, full.c_str()) < 0 || !valid) {
    git_error_clear();
    return err(GitError::Message{translate("error.ref.invalidChars")});
  }
  return Unit{};
}

}  // namespace tarnwick::git
