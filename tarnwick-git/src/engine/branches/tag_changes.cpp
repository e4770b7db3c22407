// Local tag changes through libgit2: an annotated or lightweight tag on one exact object,
// never overwriting, and the deletion of a tag reference.
#include <string_view>

#include "engine/foundation/libgit2.h"
#include "engine/ref_names.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// An existing tag is never overwritten: refused in our words, with the name typed.
Result<Unit, GitError> created_or_refused(int rc, const std::string& name) {
  if (rc == GIT_EEXISTS) {
    git_error_clear();
    return err(GitError::Message{translate("error.tag.exists", {{"name", name}})});
  }
  return check(rc);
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
    // libgit2 says only that a setting was not found (or is empty): say which, and the
    // two ways on.
    if (git_signature_default(&sig, r) < 0) {
      git_error_clear();
      return err(GitError::Message{translate("error.tag.noIdentity")});
    }
    SignatureHandle tagger(sig);
    TRY(check_tag_name(name));
    if (has_nul(*message)) return err(nul_byte_error());
    return created_or_refused(git_tag_create(&created, r, name.c_str(), target.get(), tagger.get(), message->c_str(), 0),
                              name);
  }
  TRY(check_tag_name(name));
  return created_or_refused(git_tag_create_lightweight(&created, r, name.c_str(), target.get(), 0), name);
}

GitResult<Unit> DefaultGitEngine::delete_local_tag(Repository& repo, const std::string& name) {
  TRY(check_name(name));
  return check(git_tag_delete(raw(repo), name.c_str()));
}

}  // namespace tarnwick::git
