#pragma once
// Looking a branch or a reference up by name, where a missing one is an answer and not an
// error: the switch and the branch delete ask whether a name is a branch before they act.
#include <git2.h>

#include <string>
#include <vector>

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {

// The branch of that kind, or none when libgit2 finds none (any lookup failure counts as
// "no such branch": the caller's next step answers for the name).
inline ReferenceHandle find_branch(git_repository* repo, const std::string& name, git_branch_t kind) {
  git_reference* found = nullptr;
  if (git_branch_lookup(&found, repo, name.c_str(), kind) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

// The reference of that full name ("refs/heads/main", "HEAD"), or none, as find_branch.
inline ReferenceHandle find_reference(git_repository* repo, const std::string& name) {
  git_reference* found = nullptr;
  if (git_reference_lookup(&found, repo, name.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReferenceHandle(found);
}

// What a name that no local branch has means to git's switch (its checkout.guess): the
// remote-tracking branches that the remotes' fetch refspecs map their branch `name` to and
// that exist, one per remote. `chosen` is the one to create the local branch from: the only
// one, or of several the one of the remote checkout.defaultRemote names; none otherwise
// (none found, several, or checkout.guess off).
struct RemoteGuess {
  std::vector<std::string> found;  // "refs/remotes/<remote>/<name>", the remotes' order
  std::vector<std::string> remotes;  // their remotes, in the same order
  std::string chosen;              // a ref of `found`, or ""
};
RemoteGuess guess_remote_branch(git_repository* repo, const std::string& name);

}  // namespace tarnwick::git
