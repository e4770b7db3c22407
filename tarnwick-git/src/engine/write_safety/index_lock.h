#pragma once
// git's own lock on a repository's index ("index.lock" in its git dir, a linked worktree's
// own), held from reading the index to putting the new one in place, so that nothing another
// program (git, or a second instance of ours) stages meanwhile is lost:
//
//   TRY_ASSIGN(LockedIndex locked, take_index_for_write(repo));  // recovery.h
//   ... change locked.index(), or let libgit2 change the repository's index (a checkout) ...
//   TRY(locked.write());
//
// take() creates the lock file exclusively, as git does; while another holds it, it retries
// for the bound of set_index_lock_wait (tarnwick/git/index_lock.h), then refuses with
// libgit2's own text for a locked index. The lock file names its owner (a MarkedLock,
// owner_mark.h), so that a lock of ours whose owner was killed is removed by the next take.
// What such a write left besides (files set aside, temporary indexes) is not this class's:
// a write takes the lock through take_index_for_write (recovery.h), which puts it back first.
// The index is read from disk once the lock is held, and once only.
// While the LockedIndex lives it is the repository's index (git_repository_index answers
// it), so libgit2 operations that read or write the repository's index work on it. write()
// puts the new index in place and lets the lock go; a LockedIndex dropped without a
// successful write() leaves the index file as it was and removes the lock (ours only), so a
// write that changed nothing in the index lets it go without writing.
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
#include <string_view>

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
  // earlier index back. Either failure is answered, and the lock goes. Should the earlier
  // index not come back, the new one stays, and the answer says so and where the earlier
  // one is kept ("error.index.notPutBack"), so that the caller never takes the new index
  // for gone.
  Result<Unit, GitError> write(const std::function<Result<Unit, GitError>(const std::string& checksum)>& ready,
                               const std::function<Result<Unit, GitError>()>& in_place);
  // The file name, in the git folder, of the new index this lock writes before it takes the
  // index's place: every other of that kind there was left by a write that never finished.
  std::string new_index_name() const;

  struct State;

 private:
  explicit LockedIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether `name`, a file in a git folder, is one that a write of the index leaves there when
// killed half-way: a new index not yet in place, or the earlier one kept beside it.
bool is_index_temp(std::string_view name);

// The checksum git ends an index file with (its last 20 bytes), as hex; none when unreadable.
std::optional<std::string> index_checksum(const std::string& index_path);

}  // namespace tarnwick::git
