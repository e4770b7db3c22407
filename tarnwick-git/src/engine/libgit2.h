#pragma once
// The engine's own view of libgit2: one owning handle per object kind, guards for
// git_buf and git_strarray, and the one check that turns a libgit2 return code into a
// GitError carrying libgit2's class and message at the moment of failure.
#include <git2.h>
#include <sys/types.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/index_lock.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// libgit2 is initialised once per process, on first use.
void ensure_libgit2();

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
using ConfigHandle = Handle<git_config, git_config_free>;
using ConfigIteratorHandle = Handle<git_config_iterator, git_config_iterator_free>;
using ConflictIteratorHandle = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using DiffHandle = Handle<git_diff, git_diff_free>;
using FilterListHandle = Handle<git_filter_list, git_filter_list_free>;
using IndexHandle = Handle<git_index, git_index_free>;
using ObjectHandle = Handle<git_object, git_object_free>;
using OdbHandle = Handle<git_odb, git_odb_free>;
using PatchHandle = Handle<git_patch, git_patch_free>;
using ReferenceHandle = Handle<git_reference, git_reference_free>;
using ReferenceIteratorHandle = Handle<git_reference_iterator, git_reference_iterator_free>;
using ReflogHandle = Handle<git_reflog, git_reflog_free>;
using RemoteHandle = Handle<git_remote, git_remote_free>;
using RepositoryHandle = Handle<git_repository, git_repository_free>;
using RevwalkHandle = Handle<git_revwalk, git_revwalk_free>;
using SignatureHandle = Handle<git_signature, git_signature_free>;
using StatusListHandle = Handle<git_status_list, git_status_list_free>;
using TagHandle = Handle<git_tag, git_tag_free>;
using TreeEntryHandle = Handle<git_tree_entry, git_tree_entry_free>;
using TreeHandle = Handle<git_tree, git_tree_free>;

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

// The text form of an id: 40 lower-case hexadecimal digits.
std::string oid_hex(const git_oid* id);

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

// A repository-relative path in libgit2's form: the bytes as given ('/' separates folders,
// a backslash is a character of a name); NUL refused.
Result<std::string, GitError> to_git_path(std::string_view path);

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

// The working tree other than the repository's own whose HEAD is on the branch `refname`
// ("refs/heads/..."), by its folder; none when no other has it.
std::optional<std::string> other_worktree_on(git_repository* repo, const std::string& refname);
// The refusal of a change that a branch checked out in another working tree would suffer
// ("error.branch.otherWorktree"), naming that working tree's folder.
GitError branch_in_other_worktree(const std::string& refname, const std::string& worktree);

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

// git's own lock on a repository's index ("index.lock" in its git dir, a linked worktree's
// own), held from reading the index to putting the new one in place, so that nothing another
// program (git, or a second instance of ours) stages meanwhile is lost:
//
//   TRY_ASSIGN(LockedIndex locked, LockedIndex::take(repo));
//   ... change locked.index(), or let libgit2 change the repository's index (a checkout) ...
//   TRY(locked.write());
//
// take() creates the lock file exclusively, as git does; while another holds it, it retries
// for the bound of set_index_lock_wait (tarnwick/git/index_lock.h), then refuses with
// libgit2's own text for a locked index. The lock file names its owner (process, start time,
// boot, machine), so that a lock of ours whose owner was killed is removed by the next take;
// once the lock is held, what such a write left (set aside files, temporary indexes) is put
// back and removed first. The index is read from disk once the lock is held.
// While the LockedIndex lives it is the repository's index (git_repository_index answers
// it), so libgit2 operations that read or write the repository's index work on it. write()
// puts the new index in place and lets the lock go; a LockedIndex dropped without a
// successful write() leaves the index file as it was and removes the lock (ours only).
// Either way the repository reads its index from disk again afterwards. Never run git while
// holding one: git would find the index locked.
class LockedIndex {
 public:
  static Result<LockedIndex, GitError> take(git_repository* repo);
  LockedIndex(LockedIndex&&) noexcept;
  LockedIndex& operator=(LockedIndex&&) noexcept;
  ~LockedIndex();

  git_index* index() const;
  Result<Unit, GitError> write();
  // As write(), with two steps of the caller's own while the lock is still held: `ready`
  // once the new index is written beside the index (it gets the new index's checksum, the
  // last 20 bytes of its file, as hex), and `in_place` once it has taken the index's place.
  // A failure of `ready` leaves the index as it was; a failure of `in_place` puts the
  // earlier index back. Either failure is answered, and the lock goes.
  Result<Unit, GitError> write(const std::function<Result<Unit, GitError>(const std::string& checksum)>& ready,
                               const std::function<Result<Unit, GitError>()>& in_place);

  struct State;

 private:
  explicit LockedIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A lock file of git's kind ("<file>.lock") that names this process from the moment it
// exists (it holds lock_text()), so that one a kill leaves is known as ours and cleared
// once its owner is gone; `dir` is the git folder where the mark is made first. While it is
// held by another, the take refuses (errno EEXIST); one left by a dead owner of ours is
// cleared and taken. Dropped, it goes, if it is still the one made.
class MarkedLock {
 public:
  static Result<MarkedLock, GitError> take(const std::string& dir, const std::string& lock_path);
  MarkedLock() = default;
  MarkedLock(MarkedLock&& other) noexcept;
  MarkedLock& operator=(MarkedLock&& other) noexcept;
  ~MarkedLock();
  const std::string& path() const { return path_; }
  void release();

 private:
  std::string path_;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Removes the lock file at `lock_path` when it names an owner of ours that no longer runs
// (a lock of anyone else, or of an owner that may still run, is never touched); `dir` is
// the git folder. Answers whether it removed one.
bool clear_lock_left_by_us(const std::string& dir, const std::string& lock_path);

// A new file name of ours in the git folder `dir`, for the new content of a ref before it
// takes the ref's place; one whose owner is gone is removed by the next take of the index.
std::string ref_temp_path(const std::string& dir);

// The checksum git ends an index file with (its last 20 bytes), as hex; none when unreadable.
std::optional<std::string> index_checksum(const std::string& index_path);

// What a write of ours killed half-way left in the repository's git folder (files it set
// aside, its index lock, its temporary index) is put back and removed; locks and records
// of programs that still run are left alone. Cheap when there is nothing.
void recover_left_behind(git_repository* repo);

// Takes the lock, lets `change` work on the index and writes the result; a failure of
// `change` leaves the index file untouched.
Result<Unit, GitError> update_index(git_repository* repo,
                                    const std::function<Result<Unit, GitError>(git_index*)>& change);

// The commit HEAD points at.
Result<CommitHandle, GitError> head_commit_of(git_repository* repo);

// A path inside a submodule (a gitlink of HEAD's tree `tree` or of `index`, either may be
// none) or inside another repository's working tree (a folder of `root`, the working tree
// with its trailing '/', holding a ".git") belongs to that repository: stage, unstage and
// discard refuse it ("error.discard.submodule"), as git refuses to add it.
// Refuses ("error.path.repositoryFolder") a checkout from tree `from` (none: an empty one)
// to tree `to` that would write or remove anything where one of the repository's own
// folders lies inside its working tree.
Result<Unit, GitError> refuse_checkout_in_git_folders(git_repository* repo, git_tree* from, git_tree* to);
Result<Unit, GitError> refuse_in_submodule(git_tree* tree, git_index* index, const std::optional<std::string>& root,
                                           const std::string& path);

}  // namespace tarnwick::git
