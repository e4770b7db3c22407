// Telling our commit apart from the commits other programs make in the same repository.
#include "tarnwick/git/commit_made.h"

#include <thread>
#include <vector>

#include "engine/libgit2.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/parse.h"

namespace tarnwick::git {
namespace {

std::string hex_of(const git_oid* id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return std::string(hex);
}

CommitHandle lookup(git_repository* repo, const git_oid* id) {
  git_commit* commit = nullptr;
  if (git_commit_lookup(&commit, repo, id) < 0) {
    git_error_clear();
    return nullptr;
  }
  return CommitHandle(commit);
}

const git_oid* first_parent(const git_commit* commit) {
  return git_commit_parentcount(commit) ? git_commit_parent_id(commit, 0) : nullptr;
}

// HEAD's reflog, read again while the read fails; none when it never succeeds.
ReflogHandle read_head_reflog(git_repository* repo, const ReflogReads& reads) {
  for (unsigned attempt = 1;; ++attempt) {
    git_reflog* log = nullptr;
    if (git_reflog_read(&log, repo, "HEAD") == 0) return ReflogHandle(log);
    git_error_clear();
    if (attempt >= reads.reads) return nullptr;
    std::this_thread::sleep_for(reads.pause);
  }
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
  Search(git_repository* repo, const CommitRun& run) : repo_(repo), run_(run), summary_(parse_commit_summary(run.output)) {
    if (run.head_before) {
      git_oid id;
      if (git_oid_fromstrn(&id, run.head_before->data(), run.head_before->size()) == 0) before_ = id;
      else git_error_clear();
    }
  }

  // The commit git's summary line names, when it is ours.
  std::optional<git_oid> where_git_said() const {
    if (!summary_) return std::nullopt;
    const std::string& prefix = summary_->abbreviated_id;
    git_oid id;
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
      const git_oid* parent = first_parent(commit.get());
      if (!parent) return before_ ? std::nullopt : pick(found);
      commit = lookup(repo_, parent);
    }
    return std::nullopt;
  }

  // Ours among the commits the entries HEAD's reflog gained since git started name (all
  // entries when their number then is unknown or has shrunk since).
  std::optional<git_oid> in_reflog(const ReflogReads& reads) const {
    ReflogHandle log = read_head_reflog(repo_, reads);
    if (!log) return std::nullopt;
    const std::size_t count = git_reflog_entrycount(log.get());
    std::size_t added = count;
    if (run_.reflog_before && *run_.reflog_before <= count) added = count - *run_.reflog_before;
    if (added > kCommitSearchBound) added = kCommitSearchBound;
    std::vector<git_oid> found;  // newest first
    for (std::size_t i = 0; i < added; ++i) {
      const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), i);
      if (!entry) continue;
      CommitHandle commit = lookup(repo_, git_reflog_entry_id_new(entry));
      if (commit && is_ours(commit.get())) found.push_back(*git_commit_id(commit.get()));
    }
    return pick(found);
  }

 private:
  bool named_by_git(const git_commit* commit) const {
    return summary_ && hex_of(git_commit_id(commit)).rfind(summary_->abbreviated_id, 0) == 0;
  }

  bool carries_our_message(const git_commit* commit) const {
    if (has_message(commit, run_.message)) return true;
    // A hook may rewrite the message: then git's summary line names the commit and its subject.
    const char* summary = git_commit_summary(const_cast<git_commit*>(commit));
    if (!summary) git_error_clear();
    return named_by_git(commit) && summary && lossy_utf8(summary) == summary_->subject;
  }

  // Our message, and first parents that lead back to the noted HEAD.
  bool is_ours(const git_commit* commit) const {
    if (!carries_our_message(commit)) return false;
    if (!before_) return true;
    const git_oid* parent = first_parent(commit);
    for (std::size_t steps = 0; parent && steps < kCommitSearchBound; ++steps) {
      if (git_oid_equal(parent, &*before_)) return true;
      CommitHandle next = lookup(repo_, parent);
      if (!next) return false;
      parent = first_parent(next.get());
    }
    return false;
  }

  // Of several commits with our message (newest first), the one git named, else the
  // earliest: ours was made before anything another program built on it.
  std::optional<git_oid> pick(const std::vector<git_oid>& found) const {
    if (found.empty()) return std::nullopt;
    for (const auto& id : found)
      if (summary_ && hex_of(&id).rfind(summary_->abbreviated_id, 0) == 0) return id;
    return found.back();
  }

  git_repository* repo_;
  const CommitRun& run_;
  std::optional<CommitSummary> summary_;
  std::optional<git_oid> before_;
};

}  // namespace

std::optional<std::size_t> head_reflog_size(Repository& repo, const ReflogReads& reads) {
  ReflogHandle log = read_head_reflog(raw(repo), reads);
  if (!log) return std::nullopt;
  return git_reflog_entrycount(log.get());
}

Result<std::string, GitError> find_commit_made(Repository& repo, const CommitRun& run, const ReflogReads& reads) {
  const Search search(raw(repo), run);
  std::optional<git_oid> ours = search.where_git_said();
  if (!ours) ours = search.below_head();
  if (!ours) ours = search.in_reflog(reads);
  if (ours) return hex_of(&*ours);
  return err(GitError::Git{0, translate("error.commit.notFound")});
}

}  // namespace tarnwick::git
