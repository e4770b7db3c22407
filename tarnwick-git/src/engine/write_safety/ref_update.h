#pragma once
// Writing a loose ref (HEAD, or a branch a switch creates) as git does, under its lock file
// "<ref>.lock", with the line of its reflog; the lock names this process from the moment it
// exists (a MarkedLock), so that a kill at any moment leaves nothing the next open cannot
// prove ours and clear. The new content is written beside the ref first and takes the ref's
// place by rename while the lock is held (git renames the lock itself, which would have to
// hold the content rather than our mark).
//
//   TRY_ASSIGN(RefUpdate head, RefUpdate::lock(repo, "HEAD"));
//   TRY(head.prepare("ref: refs/heads/b\n", &old_id, &new_id, "checkout: moving from a to b"));
//   TRY(head.commit());
//
// Dropped before commit(), the ref and its reflog stay as they were and the lock goes.
#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/write_safety/owner_mark.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

class RefUpdate {
 public:
  // `ref` is "HEAD" (the working tree's own git folder) or a name under "refs/" (the common
  // folder). Refused, in the interface language, while another program holds its lock.
  static Result<RefUpdate, GitError> lock(git_repository* repo, const std::string& ref);
  RefUpdate(RefUpdate&& other) noexcept;
  RefUpdate& operator=(RefUpdate&&) = delete;
  ~RefUpdate();

  // The ref's file as it was once the lock was held; none when there is no loose file.
  const std::optional<std::string>& before() const { return before_; }
  // Writes `content` (the ref file's new text) beside the ref and, when `message` is
  // given, appends the reflog line from `old_id` (none: zeros) to `new_id`, where git
  // would write one.
  Result<Unit, GitError> prepare(const std::string& content, const git_oid* old_id, const git_oid* new_id,
                          const std::string* message);
  // The prepared content takes the ref's place, and the lock goes.
  Result<Unit, GitError> commit();
  // Removes the loose ref file (and its reflog) while the lock is held, then lets it go.
  Result<Unit, GitError> remove();

 private:
  RefUpdate() = default;
  git_repository* repo_ = nullptr;
  std::string ref_;
  std::string path_;    // the ref's file
  std::string log_;     // its reflog's file
  std::string temp_;    // the prepared content
  std::optional<std::string> before_;
  std::optional<long long> log_size_;  // the reflog's size before our line, while not committed
  MarkedLock lock_;
};

// The file of `ref` ("HEAD" or under "refs/") in `repo`'s folders, and its text (none when
// there is no loose file).
std::string ref_file(git_repository* repo, const std::string& ref);
std::optional<std::string> ref_text(git_repository* repo, const std::string& ref);

// Whether `name`, a file in a git folder, is a ref's or the configuration's new content (or
// the lock libgit2 makes beside a configuration copy) that a write of an owner no longer
// running left there: the next recovery (recovery.h) removes it.
bool is_left_ref_temp(std::string_view name);

// Changes the repository's own configuration file (the common folder's "config") as git
// does, under its lock "config.lock", which names us as the refs' locks do: `change` works on
// a copy of the file beside it, which then takes the file's place. Refused, in the interface
// language, while another program holds the lock.
Result<Unit, GitError> edit_config(git_repository* repo, const std::function<Result<Unit, GitError>(git_config*)>& change);

}  // namespace tarnwick::git
