#pragma once
// The engine's own view of libgit2: one owning handle per object kind, guards for
// git_buf and git_strarray, and the one check that turns a libgit2 return code into a
// GitError carrying libgit2's class and message at the moment of failure; with them the few
// reads every operation starts from (HEAD, the index afresh) and the loan of an index.
// The index lock is in index_lock.h, the checks of paths that take libgit2's objects in
// libgit2_path_checks.h.
#include <git2.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) F(p);
  }
};
template <class T, void (*F)(T*)>
using Handle = std::unique_ptr<T, Freer<T, F>>;

using BlobHandle = Handle<git_blob, git_blob_free>;
using BranchIteratorHandle = Handle<git_branch_iterator, git_branch_iterator_free>;
using CommitHandle = Handle<git_commit, git_commit_free>;
using ConfigEntryHandle = Handle<git_config_entry, git_config_entry_free>;
using ConfigHandle = Handle<git_config, git_config_free>;
using ConfigIteratorHandle = Handle<git_config_iterator, git_config_iterator_free>;
using ConflictIteratorHandle = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using DiffHandle = Handle<git_diff, git_diff_free>;
using FilterListHandle = Handle<git_filter_list, git_filter_list_free>;
using IndexHandle = Handle<git_index, git_index_free>;
using ObjectHandle = Handle<git_object, git_object_free>;
using OdbHandle = Handle<git_odb, git_odb_free>;
using OdbObjectHandle = Handle<git_odb_object, git_odb_object_free>;
using PatchHandle = Handle<git_patch, git_patch_free>;
using ReferenceHandle = Handle<git_reference, git_reference_free>;
using ReferenceIteratorHandle = Handle<git_reference_iterator, git_reference_iterator_free>;
using RemoteHandle = Handle<git_remote, git_remote_free>;
using RepositoryHandle = Handle<git_repository, git_repository_free>;
using RevwalkHandle = Handle<git_revwalk, git_revwalk_free>;
using SignatureHandle = Handle<git_signature, git_signature_free>;
using StatusListHandle = Handle<git_status_list, git_status_list_free>;
using TagHandle = Handle<git_tag, git_tag_free>;
using TreeEntryHandle = Handle<git_tree_entry, git_tree_entry_free>;
using TreeHandle = Handle<git_tree, git_tree_free>;
using WorktreeHandle = Handle<git_worktree, git_worktree_free>;

// An object id as the key of an unordered container.
struct OidHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};

struct BufGuard {
  git_buf buf = GIT_BUF_INIT;
  BufGuard() = default;
  BufGuard(const BufGuard&) = delete;
  ~BufGuard() { git_buf_dispose(&buf); }
  std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

// A git_strarray that libgit2 fills, disposed of with the guard.
struct StrArrayGuard {
  git_strarray arr{};
  StrArrayGuard() = default;
  StrArrayGuard(const StrArrayGuard&) = delete;
  ~StrArrayGuard() { git_strarray_dispose(&arr); }
};

// The text form of an id: 40 lower-case hexadecimal digits.
std::string oid_hex(const git_oid* id);
// The id the reference `ref` leads to, as text; empty where it names nothing (an unborn
// branch, no stash).
std::string ref_id_hex(git_repository* repo, const char* ref);

// A git_strarray view over owned strings.
class StrArray {
 public:
  explicit StrArray(std::vector<std::string> items) : items_(std::move(items)) {
    ptrs_.reserve(items_.size());
    for (auto& s : items_) ptrs_.push_back(s.data());
    arr_.strings = ptrs_.data();
    arr_.count = ptrs_.size();
  }
  StrArray(const StrArray&) = delete;
  git_strarray* get() { return &arr_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
  git_strarray arr_{};
};

// libgit2's last error, copied now.
GitError last_git_error();
// Unit for rc >= 0, the copied libgit2 error otherwise.
inline Result<Unit, GitError> check(int rc) {
  if (rc < 0) return err(last_git_error());
  return Unit{};
}

struct RepositoryAccess {
  static git_repository* raw(Repository& r) { return r.repo_.get(); }
  static const git_repository* raw(const Repository& r) { return r.repo_.get(); }
  static Repository adopt(git_repository* raw) {
    Repository r;
    r.repo_.reset(raw);
    return r;
  }
};
inline git_repository* raw(Repository& r) { return RepositoryAccess::raw(r); }

// Gives the repository `swapped` as its index object for the guard's life, and `own` back
// when it ends, on every road (set() fails when libgit2 refuses the first swap).
class IndexSwap {
 public:
  IndexSwap(git_repository* repo, git_index* own) : repo_(repo), own_(own) {}
  ~IndexSwap();
  IndexSwap(const IndexSwap&) = delete;
  IndexSwap& operator=(const IndexSwap&) = delete;
  Result<Unit, GitError> set(git_index* swapped);

 private:
  git_repository* repo_;
  git_index* own_;
  bool swapped_ = false;
};

// HEAD peeled to an object of the kind; none when HEAD cannot be read or peeled.
ObjectHandle head_peeled(git_repository* repo, git_object_t kind);

// The repository's index, re-read from disk so that changes made by a git run since the
// last read are never overwritten by a stale copy.
Result<IndexHandle, GitError> fresh_index(git_repository* repo);

// The repository's index for a read: read again only when the file's checksum is no longer
// the one libgit2 read (any write, git's or ours, changes it). A read of every refresh can't
// afford fresh_index's parse of the whole file each time (some 190 ms for 100,000 entries).
Result<IndexHandle, GitError> current_index(git_repository* repo);

// The commit HEAD points at.
Result<CommitHandle, GitError> head_commit_of(git_repository* repo);

// The branch HEAD names while that branch has no commit yet (a repository fresh from git
// init, or an orphan branch), by its short name; none when HEAD has a commit, is detached,
// or names a branch whose name is not UTF-8.
std::optional<std::string> unborn_branch(git_repository* repo);

// Runs `work` on up to `threads` threads at once, the calling one included, each given an
// object store to read blobs from: libgit2 wants a repository handle for each thread, so a
// helper thread opens the repository again by its git folder, and the calling thread reads
// through `repo`'s own. `work` takes its items from a counter shared by all; a helper that
// cannot open its own store or cannot start leaves its share to the others, and when the
// calling thread has no store either, what no thread took is left undone (the caller tells
// by its items). Returns when every thread is done.
void share_out_reads(git_repository* repo, std::size_t threads, const std::function<void(git_odb*)>& work);

}  // namespace tarnwick::git
