#pragma once
// Our record of a git run that writes the repository, and what becomes of one a kill left.
//
// git takes its own locks ("index.lock", "HEAD.lock", a ref's, the configuration's) and
// removes them when it ends or is interrupted (SIGTERM, which is what a run of ours gets
// when the program dies). Only a git ended outright (SIGKILL: one that ignored the signal
// for longer than the watchdog waits, or a program and its watchdog killed together, or the
// machine's power) leaves them, and then every later git refuses to write, the user's in a
// terminal too. Some writes git makes in steps: a stash push stores the entry, then puts the
// working tree back to HEAD; ended between, the user would see their edits half there beside
// an entry that will not apply over them.
//
// So each such run has a record in the git folder, "tarnwick-run.<owner>.<n>" (owner_mark.h),
// written and synced before git starts: the kind of write (with the commits a merge into the
// tree takes, and the index's tree then), HEAD and the stash's newest entry as they were,
// when the run began, and which git folders beyond its own the run takes locks in (its
// reach); git's process id and start follow once it runs. The
// record goes once git has ended. One found whose owner no longer runs belongs to a run that
// did not end with its program, and recover_git_runs takes it:
//
// - it waits (a little) for that git's process group, and any git at work in the repository,
//   to end: a lock of a live program is never touched;
// - git's lock files made since the run began that none of us names (a marked lock of ours is
//   owner_mark.h's) are removed: with the run's git gone and no git at work here, nobody holds
//   them;
// - a stash push that stored its entry is finished (stash_push_finish.h), a hard reset whose
//   HEAD had not moved is run to its end, and the files a merge of git's into the working
//   tree (a checkout of a commit, a merge, a cherry-pick, a revert, a stash's apply) had
//   written before its index landed are put back (tree_write_undo.h);
// - the record goes. What cannot be done now (a git still at work) is left for the next open
//   or write, the record with it.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/process.h"
#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/recorded_run.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {

// What the recovery may have to finish or undo of a run.
struct GitWrite {
  enum class Kind {
    kPlain,      // nothing: git's state is the run's before or after once its locks are gone
    kStashPush,  // a stash push: its entry stored, the working tree put back to HEAD
    kHardReset,  // a hard reset to `theirs`: the tree and the index put to it, then HEAD
    kTreeMerge,  // git's merge of `theirs` into the index, from `base` (tree_write_undo.h)
  };
  Kind kind = Kind::kPlain;
  std::string base, theirs;  // commits, hex ("" for none: the empty tree)
  std::string ours;          // of kTreeMerge, the index's tree as the run began (the record's own)

  static const GitWrite kPlain, kStashPush;
  static GitWrite hard_reset(std::string target) { return {Kind::kHardReset, "", std::move(target), ""}; }
  static GitWrite tree_merge(std::string base, std::string theirs) {
    return {Kind::kTreeMerge, std::move(base), std::move(theirs), ""};
  }
};
inline const GitWrite GitWrite::kPlain{};
inline const GitWrite GitWrite::kStashPush{GitWrite::Kind::kStashPush, "", "", ""};

// Runs `command`, a git that writes the repository `repo` (and takes locks where `reach`
// says), with our record of the run beside it (with `input` on git's standard input, as
// run_git_command). A record that cannot be written refuses the run before git starts.
Result<ProcessOutput, GitError> run_git_write(git_repository* repo, const GitCommand& command,
                                              const GitWrite& kind = GitWrite::kPlain,
                                              std::optional<std::string> input = std::nullopt,
                                              GitReach reach = GitReach::kOwn);

// The same, giving git's output on success and failed_run_text otherwise (as run_git).
Result<std::string, GitError> run_git_writing(git_repository* repo, const GitCommand& command,
                                              const GitWrite& kind = GitWrite::kPlain,
                                              GitReach reach = GitReach::kOwn);

// The id of the commit `spec` names in the repository (hex), "" when it names none.
std::string commit_hex(git_repository* repo, const std::string& spec);

// The record of git's merge of `theirs` (a commit's name) into HEAD: from their merge base.
// A name that resolves to no commit is git's to refuse, with nothing to put back.
GitWrite merge_write(git_repository* repo, const std::string& theirs);

// Takes the records of runs whose program no longer runs (above): those in the repository's
// own git folder, and those of its other worktrees (a run in a linked worktree is taken up
// at the open of the main one too, and the other way round). Before the repository is read
// at its open, and before every write.
void recover_git_runs(git_repository* repo);

}  // namespace tarnwick::git
