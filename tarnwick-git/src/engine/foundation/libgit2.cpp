/*
 * Wraps the libgit2 calls that other operations start from: reading HEAD, loading the index,
 * lending another index and reading objects on several threads. A raw pointer goes into its owning
 * handle as soon as the call that filled it succeeds, so the early returns free it. Failures take
 * one of two ways: functions returning a Result copy libgit2's error at once through check(),
 * while those for which absence is an ordinary answer clear it and return an empty value, so that
 * a later reader does not take it for its own.
 */
#include "engine/foundation/libgit2.h"

#include <git2/sys/repository.h>

#include <system_error>
#include <thread>

#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

IndexSwap::~IndexSwap() {
  // The guard holds plain pointers and no reference of its own, so the repository and own_ must
  // outlive it. A failure here has no way out of a destructor and is dropped.
  if (swapped_) git_repository_set_index(repo_, own_);
}

Result<Unit, GitError> IndexSwap::set(git_index* swapped) {
  // A refused swap returns here with swapped_ still false, so the destructor leaves the
  // repository's index alone.
  TRY(check(git_repository_set_index(repo_, swapped)));
  swapped_ = true;
  return Unit{};
}

std::string oid_hex(const git_oid* id) {
  // 40 digits and the closing NUL; git_oid_tostr cuts the text to the room it is given.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return std::string(hex);
}

std::string ref_id_hex(git_repository* repo, const char* ref) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, ref) < 0) {
    git_error_clear();
    return "";
  }
  return oid_hex(&id);
}

GitError last_git_error() {
  const git_error* e = git_error_last();
  // A call can fail without recording a message; class 0 then goes with a general text.
  if (!e || !e->message) return GitError::Git{0, "an unknown git error occurred"};
  const std::string_view message(e->message);
  // What libgit2 refuses for the repository's layout, whatever the operation, said in the
  // interface language: an index split by core.splitIndex (its "link" extension), a
  // working-tree operation on a repository without one.
  if (e->klass == GIT_ERROR_INDEX && message.find("unsupported mandatory extension: 'link'") != std::string_view::npos)
    return GitError::Message{translate("error.index.split")};
  // Matched by wording alone, whatever the class. A message worded otherwise falls through to the
  // plain Git error below, with its bytes made valid UTF-8.
  if (message.find("not allowed against bare repositories") != std::string_view::npos)
    return GitError::Message{translate("error.repo.bare")};
  return GitError::Git{e->klass, lossy_utf8(e->message)};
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
  // The cast holds because the peel asked for GIT_OBJECT_COMMIT and succeeded.
  return CommitHandle(reinterpret_cast<git_commit*>(peeled));
}

std::optional<std::string> unborn_branch(git_repository* repo) {
  const int unborn = git_repository_head_unborn(repo);
  // 1 means unborn, 0 means HEAD has a commit or is detached, and a negative value is an error
  // that counts as no answer.
  if (unborn != 1) {
    if (unborn < 0) git_error_clear();
    return std::nullopt;
  }
  git_reference* head = nullptr;
  // git_repository_head fails on an unborn branch, so HEAD itself is looked up and its target read
  // as text without being followed.
  if (git_reference_lookup(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  ReferenceHandle head_ref(head);
  const char* target = git_reference_symbolic_target(head);
  constexpr std::string_view kBranches = "refs/heads/";
  if (!target || std::string_view(target).substr(0, kBranches.size()) != kBranches || !is_utf8(target))
    return std::nullopt;
  // Only the prefix goes: "refs/heads/feature/x" gives "feature/x".
  return std::string(target + kBranches.size());
}

namespace {

Result<IndexHandle, GitError> index_read(git_repository* repo, bool force) {
  git_index* index = nullptr;
  TRY(check(git_repository_index(&index, repo)));
  IndexHandle handle(index);
  // The index object is the repository's shared one. A forced read drops changes made in memory
  // and not yet written, for every holder of it; an unforced one keeps them while the file is
  // unchanged.
  TRY(check(git_index_read(index, force ? 1 : 0)));
  return handle;
}

}  // namespace

Result<IndexHandle, GitError> fresh_index(git_repository* repo) { return index_read(repo, true); }

Result<IndexHandle, GitError> current_index(git_repository* repo) { return index_read(repo, false); }

// `work` runs on several threads at once through one shared function object, so what it captures
// must stand concurrent use. It must not throw either: an exception leaving a helper thread ends
// the process.
void share_out_reads(git_repository* repo, std::size_t threads, const std::function<void(git_odb*)>& work) {
  const std::string git_dir = git_repository_path(repo);
  auto helper = [&] {
    git_repository* raw_own = nullptr;
    // NO_SEARCH opens exactly this folder and does not climb to a parent repository.
    if (git_repository_open_ext(&raw_own, git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      git_error_clear();
      return;  // its share falls to the others
    }
    RepositoryHandle own(raw_own);
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, raw_own) < 0) {
      git_error_clear();
      return;
    }
    OdbHandle odb(raw_odb);
    work(raw_odb);
  };
  std::vector<std::thread> helpers;
  try {
    // Counts from 1 because the calling thread is the first worker: 4 threads start 3 helpers, and
    // 0 or 1 start none. When a start throws, the helpers already in the vector keep running.
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(helper);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread and those started share the work.
  }
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) == 0) {
    OdbHandle odb(raw_odb);
    work(raw_odb);
  } else {
    git_error_clear();
  }
  // The helpers use git_dir and work by reference, so they must end before this function returns.
  for (auto& h : helpers) h.join();
}

// Repository

void Repository::Free::operator()(git_repository* r) const {
  if (r) git_repository_free(r);
}

std::optional<std::string> Repository::workdir() const {
  // None for a bare repository, and for a Repository that holds no handle.
  const char* w = repo_ ? git_repository_workdir(repo_.get()) : nullptr;
  if (!w) return std::nullopt;
  return std::string(w);
}

std::string Repository::common_dir() const {
  // In a linked worktree this is the main repository's folder, where git_dir() gives the
  // worktree's own; elsewhere the two agree.
  const char* c = repo_ ? git_repository_commondir(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

std::string Repository::git_dir() const {
  const char* c = repo_ ? git_repository_path(repo_.get()) : nullptr;
  return c ? std::string(c) : std::string();
}

}  // namespace tarnwick::git
