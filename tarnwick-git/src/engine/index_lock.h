#pragma once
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
// libgit2's own text for a locked index. The lock file names its owner (a MarkedLock,
// owner_mark.h), so that a lock of ours whose owner was killed is removed by the next take;
// once the lock is held, what such a write left (set aside files, temporary indexes) is put
// back and removed first. The index is read from disk once the lock is held.
// While the LockedIndex lives it is the repository's index (git_repository_index answers
// it), so libgit2 operations that read or write the repository's index work on it. write()
// puts the new index in place and lets the lock go; a LockedIndex dropped without a
// successful write() leaves the index file as it was and removes the lock (ours only).
// Either way the repository reads its index from disk again afterwards.
//
// git takes this same lock to write the index, so while one is held only a git that never
// writes the index may run. The engine runs two kinds there: reads (GitCommand::read_only(),
// whose optional locks are off, so that git does not refresh the index either), such as the
// streamed discard's `git cat-file`; and the programs of filter drivers, which git itself
// runs while it holds this lock, so that a git they start (git-lfs's) already leaves the
// index alone. A git that writes the index (add, checkout, reset, commit, or a status that
// refreshes it) would find it locked and fail.
#include <git2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/index_lock.h"

namespace tarnwick::git {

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

// Takes the lock, lets `change` work on the index and writes the result; a failure of
// `change` leaves the index file untouched.
Result<Unit, GitError> update_index(git_repository* repo,
                                    const std::function<Result<Unit, GitError>(git_index*)>& change);

// What a write of ours killed half-way left in the repository's git folder (files it set
// aside, its index lock, its temporary index) is put back and removed; locks and records
// of programs that still run are left alone. Cheap when there is nothing.
void recover_left_behind(git_repository* repo);

// The checksum git ends an index file with (its last 20 bytes), as hex; none when unreadable.
std::optional<std::string> index_checksum(const std::string& index_path);

}  // namespace tarnwick::git
