#pragma once
// Finding the commit one "git commit" run made, while other programs may commit, move HEAD
// or write HEAD's reflog in the same repository at the same time.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// What is known of the run: noted before git started, and what git printed.
struct CommitRun {
  std::optional<std::string> head_before;     // HEAD's commit id; none while the branch had no commit
  std::optional<std::size_t> reflog_before;   // HEAD's reflog entries; none when it could not be read
  std::string message;                        // the message given with -m
  std::string output;                         // git's standard output
};

// How often HEAD's reflog is read again while it cannot be read, and the pause between two
// reads. (A line another git is still appending does not fail a read: libgit2 passes over
// what it cannot parse.)
struct ReflogReads {
  unsigned reads = 10;
  std::chrono::milliseconds pause{20};
};

// The most commits looked at on one line of first parents, from HEAD or from a candidate
// back to the noted HEAD, and the most reflog entries looked at.
inline constexpr std::size_t kCommitSearchBound = 1000;

// The id (40 lower-case hexadecimal digits) of the commit the run made. Ours carries our
// message (as git stores a message given with -m), or, when a hook rewrote it, is the commit
// git's summary line names with the subject it printed; and its first parents lead back to
// the noted HEAD (any history when there was none). It is looked for where git said, then on
// HEAD's first parents down to the noted HEAD, then among the commits HEAD's reflog gained.
// No commit like that: GitError::Git, never another program's commit.
Result<std::string, GitError> find_commit_made(Repository& repo, const CommitRun& run, const ReflogReads& reads = {});

// The number of entries of HEAD's reflog, read again while it cannot be read; none when it
// never can.
std::optional<std::size_t> head_reflog_size(Repository& repo, const ReflogReads& reads = {});

}  // namespace tarnwick::git
