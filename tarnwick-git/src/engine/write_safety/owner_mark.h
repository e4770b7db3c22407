#pragma once
// Who holds a lock or a record of ours, so that one a kill leaves behind is known as ours
// and cleared once its owner is gone, and nothing of a program that still runs is touched:
//
// - the owner's mark: this process as "<pid>.<start>.<boot id>.<host>", and whether the
//   process a mark names no longer runs;
// - the text a lock file of ours holds from the moment it exists ("tarnwick index lock
//   <mark>\n"), and the owner such a text names;
// - MarkedLock, a lock file of git's kind ("<file>.lock") made with that text in it, and
//   the clearing of one whose owner died (clear_lock_left_by_us), which any number of us
//   may attempt at once.
//
// The index lock (index_lock.h), the ref and configuration writes (ref_update.h) and the
// set-aside records (set_aside.h) name their owner with these.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"

namespace tarnwick::git {

// This process as the owner of a lock or a record: "<pid>.<start>.<boot id>.<host>".
const std::string& owner_mark();
// True only when `mark` names a process of this machine that no longer runs (a mark of
// another machine, or one that cannot be read, is taken as alive).
bool owner_gone(std::string_view mark);

// The text a lock file of ours holds while we hold it, and the owner named in such a text.
std::string lock_text();
std::optional<std::string> lock_owner(std::string_view text);
// Whether the lock file at `lock_path` names an owner of ours that no longer runs.
bool lock_left_by_gone_owner(const std::string& lock_path);

// A new file name of this process, "<prefix><owner mark>.<n>", for a file of ours in a git
// folder that one who finds it after a kill can tell as left (left_by_gone_owner).
std::string owned_name(std::string_view prefix);
// Whether `name` is such a name after `prefix` whose owner no longer runs.
bool left_by_gone_owner(std::string_view name, std::string_view prefix);

// A lock file of git's kind ("<file>.lock") that names this process from the moment it
// exists (it holds lock_text()), so that one a kill leaves is known as ours and cleared
// once its owner is gone; `dir` is the git folder where the mark is made first. While it is
// held by another, the take refuses (errno EEXIST); one left by a dead owner of ours is
// cleared and taken, unless another of us is clearing it at that moment (refused as held
// then). Dropped, it goes, if it is still the one made.
class MarkedLock {
 public:
  static Result<MarkedLock, GitError> take(const std::string& dir, const std::string& lock_path);
  // One attempt at making it, with no clearing of a dead owner's lock: none while another
  // holds it (errno EEXIST) or on a failure (errno says which).
  static std::optional<MarkedLock> make(const std::string& dir, const std::string& lock_path);
  MarkedLock() = default;
  MarkedLock(MarkedLock&& other) noexcept;
  MarkedLock& operator=(MarkedLock&& other) noexcept;
  ~MarkedLock();
  const std::string& path() const { return path_; }
  bool held() const { return held_; }
  void release();

 private:
  std::string path_;
  ino_t ino_ = 0;  // the lock file we made: one a user removed and another program took since is theirs
  bool held_ = false;
};

// Removes the lock file at `lock_path` when it names an owner of ours that no longer runs
// (a lock of anyone else, or of an owner that may still run, is never touched); `dir` is
// the git folder. Answers whether it removed one.
bool clear_lock_left_by_us(const std::string& dir, const std::string& lock_path);

// Whether `name`, a file in a git folder, is one that making or clearing a marked lock
// leaves there when killed half-way: the mark of an owner gone, a dead owner's lock moved
// aside to be removed, the file of the right to clear one.
bool is_lock_leftover(std::string_view name);
// Removes such a file from the git folder `dir` (the right to clear's file only once no one
// holds it).
void remove_lock_leftover(const std::string& dir, std::string_view name);

}  // namespace tarnwick::git
