#include "engine/libgit2.h"

#include <mutex>

#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

GitError last_git_error() {
  const git_error* e = git_error_last();
  if (!e || !e->message) return GitError::Git{0, "an unknown git error occurred"};
  return GitError::Git{e->klass, lossy_utf8(e->message)};
}

Result<std::string, GitError> to_git_path(std::string_view path) {
  if (has_nul(path)) return err(nul_byte_error());
  return std::string(path);
}

ObjectHandle head_peeled(git_repository* repo, git_object_t kind) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) {
    git_error_clear();
    return nullptr;
  }
  ReferenceHandle head_ref(head);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head, kind) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ObjectHandle(obj);
}

Result<CommitHandle, GitError> head_commit_of(git_repository* repo) {
  git_reference* head = nullptr;
  TRY(check(git_repository_head(&head, repo)));
  ReferenceHandle head_ref(head);
  git_object* peeled = nullptr;
  TRY(check(git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT)));
  return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

Result<std::vector<git_oid>, GitError> walk_ids_between(git_repository* repo, const git_oid* from,
                                                        const git_oid* hidden, std::size_t limit) {
  git_revwalk* w = nullptr;
  TRY(check(git_revwalk_new(&w, repo)));
  RevwalkHandle walk(w);
  TRY(check(git_revwalk_push(walk.get(), from)));
  TRY(check(git_revwalk_hide(walk.get(), hidden)));
  std::vector<git_oid> ids;
  while (ids.size() < limit) {
    git_oid id;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) {
      git_error_clear();
      break;
    }
    TRY(check(rc));
    ids.push_back(id);
  }
  return ids;
}

Result<IndexHandle, GitError> fresh_index(git_repository* repo) {
  git_index* index = nullptr;
  TRY(check(git_repository_index(&index, repo)));
  IndexHandle handle(index);
  TRY(check(git_index_read(index, 1)));
  return handle;
}

// Repository

void Repository::Free::operator()(git_repository* r) const {
  if (r) git_repository_free(r);
}

std::optional<std::string> Repository::workdir() const {
  const char* w = repo_ ? git_repository_workdir(repo_.get()) : nullptr;
  if (!w) return std::nullopt;
  return std::string(w);
}

std::string Repository::common_dir() const {
  const char* c = repo_ ? git_repository_commondir(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

std::string Repository::git_dir() const {
  const char* c = repo_ ? git_repository_path(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

}  // namespace tarnwick::git
