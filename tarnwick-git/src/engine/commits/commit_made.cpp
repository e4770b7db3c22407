// Telling our commit apart from the commits other programs make in the same repository.
#include "tarnwick/git/commit_made.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/history/commit_text.h"
#include "engine/history/history.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/text.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/parse.h"

namespace tarnwick::git {
namespace {

CommitHandle lookup(git_repository* repo, const git_oid* id) {
  git_commit* commit = nullptr;
  if (git_commit_lookup(&commit, repo, id) < 0) {
    git_error_clear();
    return nullptr;
  }
  return CommitHandle(commit);
}

// HEAD's reflog file: in the git folder of the repository's own worktree.
std::string head_reflog_path(git_repository* repo) {
  std::string path = git_repository_path(repo);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + "logs/HEAD";
}

// More of a reflog than is ever read at once: the log of years of work, or the entries a
// long run added.
constexpr std::size_t kLargestReflogRead = std::size_t(256) << 20;

// The file's bytes from `from` up to `to` (without `to`, up to its end as it has grown by
// now); none when a read fails or would hold more than kLargestReflogRead.
std::optional<std::string> read_range(int fd, std::uint64_t from, std::optional<std::uint64_t> to) {
  std::string out;
  char buffer[65536];
  for (;;) {
    std::size_t want = sizeof buffer;
    if (to) {
      if (from + out.size() >= *to) break;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *to - from - out.size()));
    }
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(from + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kLargestReflogRead) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// What `read` makes of HEAD's reflog file, given it open with its size (-1 and 0 when there
// is no reflog yet); tried again while the file cannot be opened or `read` answers none.
template <class T, class Read>
std::optional<T> with_head_reflog_file(git_repository* repo, const ReflogReads& reads, Read read) {
  const std::string path = head_reflog_path(repo);
  for (unsigned attempt = 1;; ++attempt) {
    std::optional<T> out;
    if (reads.before_read) reads.before_read(attempt);
    // Opened as every file of the git folder is: a named pipe there is never waited on.
    auto file = RegularFile::open(path);
    if (!file.ok() && file.error().code == ENOENT)
      out = read(-1, std::uint64_t{0});
    else if (file.ok())
      out = read(file->fd(), static_cast<std::uint64_t>(file->status().st_size));
    if (out) return out;
    if (attempt >= reads.reads) return std::nullopt;
    std::this_thread::sleep_for(reads.pause);
  }
}

// HEAD's whole reflog, empty when there is none; none when it cannot be read. Read here, not
// through git_reflog_read: libgit2 1.5 stats the file and, when that finds no regular file
// (none yet, or something else standing in its place for a moment), creates an empty one and
// answers no entries without reading it, even when another git's file has just taken its
// place. That answer would end the search where the log is only briefly unreadable, and the
// empty file it leaves would have git log HEAD where the configuration keeps no reflog.
std::optional<std::string> read_head_reflog(git_repository* repo, const ReflogReads& reads) {
  return with_head_reflog_file<std::string>(repo, reads, [](int fd, std::uint64_t) -> std::optional<std::string> {
    if (fd < 0) return std::string();
    return read_range(fd, 0, std::nullopt);
  });
}

// The entries HEAD's reflog gained after `end`; `continues` is false when the file no longer
// holds what `end` noted (it was expired, rewritten or removed meanwhile).
struct Appended {
  bool continues = false;
  std::string bytes;
};

std::optional<Appended> reflog_after(git_repository* repo, const ReflogEnd& end, const ReflogReads& reads) {
  return with_head_reflog_file<Appended>(repo, reads, [&](int fd, std::uint64_t size) -> std::optional<Appended> {
    Appended out;
    if (size < end.size || end.tail.size() > end.size) return out;
    if (fd < 0) {  // no reflog, none before either
      out.continues = true;
      return out;
    }
    auto bytes = read_range(fd, end.size - end.tail.size(), std::nullopt);
    if (!bytes) return std::nullopt;
    if (bytes->compare(0, end.tail.size(), end.tail) != 0) return out;
    out.continues = true;
    out.bytes = bytes->substr(end.tail.size());
    // A line another git had begun when the end was noted is no entry of the run.
    if (!end.tail.empty() && end.tail.back() != '\n') {
      const std::size_t line_end = out.bytes.find('\n');
      out.bytes.erase(0, line_end == std::string::npos ? std::string::npos : line_end + 1);
    }
    return out;
  });
}

// The commits the entries name (an entry's second id, the one HEAD moved to), newest
// first, at most kCommitSearchBound; what is no entry (a line another git is still writing,
// cut before its ids end) is passed over, as libgit2 does.
std::vector<git_oid> entries_new_ids(std::string_view bytes) {
  std::vector<git_oid> ids;
  constexpr std::size_t kNewId = GIT_OID_HEXSZ + 1, kIdsEnd = 2 * GIT_OID_HEXSZ + 1;
  for (std::string_view line : split_fields(bytes, '\n')) {
    if (line.size() <= kIdsEnd || line[GIT_OID_HEXSZ] != ' ' || line[kIdsEnd] != ' ') continue;
    if (line.substr(kNewId, GIT_OID_HEXSZ).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    git_oid id;
    if (git_oid_fromstrn(&id, line.data() + kNewId, GIT_OID_HEXSZ) < 0) {
      git_error_clear();
      continue;
    }
    ids.push_back(id);
  }
  std::reverse(ids.begin(), ids.end());
  if (ids.size() > kCommitSearchBound) ids.resize(kCommitSearchBound);
  return ids;
}

// Whether git stored `given` as this commit's message: cleaned up as git does for a message
// given with -m (white space, or comments too where the configuration asks for it), or verbatim.
bool has_message(const git_commit* commit, const std::string& given) {
  const char* stored = git_commit_message(commit);
  if (!stored) return false;
  if (given == stored) return true;
  for (int strip_comments : {0, 1}) {
    BufGuard cleaned;
    if (git_message_prettify(&cleaned.buf, given.c_str(), strip_comments, '#') < 0) {
      git_error_clear();
      continue;
    }
    if (cleaned.str() == stored) return true;
  }
  return false;
}

class Search {
 public:
  Search(git_repository* repo, const CommitRun& run)
      : repo_(repo), history_(History::of(repo)), run_(run), summary_(parse_commit_summary(run.output)) {
    if (run.head_before) {
      git_oid id;
      if (git_oid_fromstrn(&id, run.head_before->data(), run.head_before->size()) == 0) before_ = id;
      else git_error_clear();
    }
  }

  // The commit that git's summary line ("[main 1a2b3c4] message") names: the run's own when
  // the line gives the whole id; when it gives a prefix, one that is ours by its message and
  // parents (another object may have come to share the prefix meanwhile).
  std::optional<git_oid> named_in_summary() const {
    if (!summary_) return std::nullopt;
    const std::string& prefix = summary_->abbreviated_id;
    git_oid id;
    if (prefix.size() == GIT_OID_HEXSZ) {
      if (git_oid_fromstr(&id, prefix.c_str()) < 0) {
        git_error_clear();
        return std::nullopt;
      }
      CommitHandle commit = lookup(repo_, &id);
      if (!commit) return std::nullopt;
      return id;
    }
    if (git_oid_fromstrn(&id, prefix.data(), prefix.size()) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup_prefix(&raw_commit, repo_, &id, prefix.size()) < 0) {
      git_error_clear();  // also when another object has come to share the prefix meanwhile
      return std::nullopt;
    }
    CommitHandle commit(raw_commit);
    if (!is_ours(raw_commit)) return std::nullopt;
    return *git_commit_id(raw_commit);
  }

  // Ours among HEAD's first parents down to the noted HEAD. The walk must reach it (or a
  // first commit when there was none): only then is every commit on the way above it.
  std::optional<git_oid> below_head() const {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo_) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    ReferenceHandle head_ref(head);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    CommitHandle commit(reinterpret_cast<git_commit*>(peeled));
    std::vector<git_oid> found;  // newest first
    for (std::size_t steps = 0; commit && steps < kCommitSearchBound; ++steps) {
      const git_oid* id = git_commit_id(commit.get());
      if (before_ && git_oid_equal(id, &*before_)) return pick(found);
      if (carries_our_message(commit.get())) found.push_back(*id);
      const git_oid* parent = history_.first_parent_id(commit.get());
      if (!parent) return before_ ? std::nullopt : pick(found);
      commit = lookup(repo_, parent);
    }
    return std::nullopt;
  }

  // Ours among the commits the entries HEAD's reflog gained since git started name: the
  // lines after its noted end, read from there; all its entries when where it ended is
  // unknown or the log no longer continues it.
  std::optional<git_oid> in_reflog(const ReflogReads& reads) const {
    std::vector<git_oid> candidates;  // newest first
    std::optional<Appended> appended;
    if (run_.reflog_before) {
      appended = reflog_after(repo_, *run_.reflog_before, reads);
      if (!appended) return std::nullopt;
    }
    if (appended && appended->continues) {
      candidates = entries_new_ids(appended->bytes);
    } else {
      auto log = read_head_reflog(repo_, reads);
      if (!log) return std::nullopt;
      candidates = entries_new_ids(*log);
    }
    std::vector<git_oid> found;  // newest first
    for (const git_oid& id : candidates) {
      CommitHandle commit = lookup(repo_, &id);
      if (commit && is_ours(commit.get())) found.push_back(*git_commit_id(commit.get()));
    }
    return pick(found);
  }

 private:
  bool named_by_git(const git_commit* commit) const {
    return summary_ && oid_hex(git_commit_id(commit)).rfind(summary_->abbreviated_id, 0) == 0;
  }

  bool carries_our_message(const git_commit* commit) const {
    if (has_message(commit, run_.message)) return true;
    // A hook may rewrite the message: then git's summary line names the commit and its subject.
    // git printed the subject converted from the commit's encoding, as its log does.
    const char* summary = git_commit_summary(const_cast<git_commit*>(commit));
    if (!summary) git_error_clear();
    return named_by_git(commit) && summary && commit_text(commit, summary) == summary_->subject;
  }

  // Our message, and first parents that lead back to the noted HEAD.
  bool is_ours(const git_commit* commit) const {
    if (!carries_our_message(commit)) return false;
    if (!before_) return true;
    const git_oid* parent = history_.first_parent_id(commit);
    for (std::size_t steps = 0; parent && steps < kCommitSearchBound; ++steps) {
      if (git_oid_equal(parent, &*before_)) return true;
      CommitHandle next = lookup(repo_, parent);
      if (!next) return false;
      parent = history_.first_parent_id(next.get());
    }
    return false;
  }

  // Of several commits with our message (newest first), the one git named, else the
  // earliest: ours was made before anything another program built on it.
  std::optional<git_oid> pick(const std::vector<git_oid>& found) const {
    if (found.empty()) return std::nullopt;
    for (const auto& id : found)
      if (summary_ && oid_hex(&id).rfind(summary_->abbreviated_id, 0) == 0) return id;
    return found.back();
  }

  git_repository* repo_;
  const History history_;  // a shallow clone's boundary ends a line of first parents
  const CommitRun& run_;
  std::optional<CommitSummary> summary_;
  std::optional<git_oid> before_;
};

}  // namespace

std::optional<ReflogEnd> head_reflog_end(Repository& repo, const ReflogReads& reads) {
  return with_head_reflog_file<ReflogEnd>(raw(repo), reads, [](int fd, std::uint64_t size) -> std::optional<ReflogEnd> {
    ReflogEnd end;
    if (fd < 0) return end;
    const std::uint64_t from = size > kReflogTailBytes ? size - kReflogTailBytes : 0;
    auto tail = read_range(fd, from, size);
    if (!tail || tail->size() != size - from) return std::nullopt;  // cut short meanwhile: read again
    end.size = size;
    end.tail = std::move(*tail);
    return end;
  });
}

Result<std::string, GitError> find_commit_made(Repository& repo, const CommitRun& run, const ReflogReads& reads) {
  const Search search(raw(repo), run);
  std::optional<git_oid> ours = search.named_in_summary();
  if (!ours) ours = search.below_head();
  if (!ours) ours = search.in_reflog(reads);
  if (ours) return oid_hex(&*ours);
  return err(GitError::Git{0, translate("error.commit.notFound")});
}

}  // namespace tarnwick::git
