#pragma once
// Finding the commit one "git commit" run made, while other programs may commit, move HEAD
// or write HEAD's reflog in the same repository at the same time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarnwick/base/result.h"
#include "tarnwick/git/error.h"
#include "tarnwick/git/repository.h"

namespace tarnwick::git {

// Where HEAD's reflog ended: the entries a later run adds are the lines after `size`, as long
// as the file still holds `tail` just before it (a log expired or rewritten meanwhile does not).
struct ReflogEnd {
  std::uint64_t size = 0;  // the file's length in bytes; 0 when there is none yet
  std::string tail;        // its last bytes (at most kReflogTailBytes)
};
inline constexpr std::size_t kReflogTailBytes = 256;

// What is known of the run: noted before git started, and what git printed.
struct CommitRun {
  std::optional<std::string> head_before;     // HEAD's commit id; none while the branch had no commit
  std::optional<ReflogEnd> reflog_before;     // where HEAD's reflog ended; none when it could not be read
  std::string message;                        // the message given with -m
  std::string output;                         // git's standard output
};

// How often HEAD's reflog is read again while it cannot be read (something other than a file
// stands in its place, or opening or reading it fails), and the pause between two reads. A
// reflog that is not there has no entries; a line another git is still appending does not
// fail a read: what is no entry is passed over, as libgit2 does.
struct ReflogReads {
  unsigned reads = 10;
  std::chrono::milliseconds pause{20};
  // Told the number of each read (from 1) just before it opens the file: a test changes what
  // stands there between two reads, at the moment under test, where a thread of its own
  // would race the reads.
  std::function<void(unsigned read)> before_read = {};
};

// The most commits looked at on one line of first parents, from HEAD or from a candidate
// back to the noted HEAD, and the most reflog entries looked at.
inline constexpr std::size_t kCommitSearchBound = 1000;

// The id (40 lower-case hexadecimal digits) of the commit the run made. When git's summary
// line names it by its whole id, that commit is the answer, whatever message it stores (a
// message given with -m passes through COMMIT_EDITMSG, which runs at once share). Otherwise
// ours carries our message (as git stores a message given with -m), or, when a hook
// rewrote it, is the commit git's summary line names with the subject it printed; and its
// first parents lead back to the noted HEAD (any history when there was none). It is looked
// for where git said, then on HEAD's first parents down to the noted HEAD, then among the
// commits HEAD's reflog gained. No commit like that: GitError::Git, never another
// program's commit.
Result<std::string, GitError> find_commit_made(Repository& repo, const CommitRun& run, const ReflogReads& reads = {});

// Where HEAD's reflog ends now, read again while it cannot be read; none when it never can.
// It costs the same however long the log has grown: only its size and last bytes are read.
std::optional<ReflogEnd> head_reflog_end(Repository& repo, const ReflogReads& reads = {});

}  // namespace tarnwick::git
