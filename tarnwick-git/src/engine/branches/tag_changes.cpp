// Local tag changes through libgit2: an annotated or lightweight tag on one exact object,
// never overwriting, and the deletion of a tag reference.
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// libgit2 refuses a tag name that starts with '-' or makes no valid reference; "HEAD"
// makes one ("refs/tags/HEAD") yet would read as HEAD itself: refused the same way.
Result<Unit, GitError> check_tag_name(const std::string& name) {
  TRY(check_name(name));
  if (name == "HEAD") return err(GitError::Git{GIT_ERROR_TAG, "'HEAD' is not a valid tag name"});
  return Unit{};
}

}  // namespace

GitResult<Unit> DefaultGitEngine::create_tag_at(Repository& repo, const std::string& name, const std::string& oid,
                                                const std::optional<std::string>& message) {
  git_repository* r = raw(repo);
  // The full id of an object of the repository: an abbreviated id is filled with zeros,
  // never expanded.
  git_oid id;
  TRY(check(git_oid_fromstrn(&id, oid.data(), oid.size())));
  git_object* found = nullptr;
  TRY(check(git_object_lookup(&found, r, &id, GIT_OBJECT_ANY)));
  ObjectHandle target(found);

  git_oid created;
  if (message) {
    git_signature* sig = nullptr;
    TRY(check(git_signature_default(&sig, r)));
    SignatureHandle tagger(sig);
    TRY(check_tag_name(name));
    if (has_nul(*message)) return err(nul_byte_error());
    return check(git_tag_create(&created, r, name.c_str(), target.get(), tagger.get(), message->c_str(), 0));
  }
  TRY(check_tag_name(name));
  return check(git_tag_create_lightweight(&created, r, name.c_str(), target.get(), 0));
}

GitResult<Unit> DefaultGitEngine::delete_local_tag(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  return check(git_tag_delete(raw(repo), name.c_str()));
}

}  // namespace tarnwick::git
