// The commit log of HEAD, the commit record, and HEAD's commit id.
#include "engine/commit_info.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/head.h"

namespace tarnwick::git {
namespace {

using RevwalkHandle = Handle<git_revwalk, git_revwalk_free>;

// Null and invalid UTF-8 both give an empty string, so a caller cannot tell a missing name from an
// unreadable one.
std::string utf8_or_empty(const char* s) {
  if (!s) return {};
  std::string_view v(s);
  return is_utf8(v) ? std::string(v) : std::string();
}

// The text without its trailing Unicode white space; leading text stays.
std::string trim_end(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  // The end is found by pointer distance, so trim must return a view into `text` itself. For "  a
  // b \n" the trimmed view starts at 2 with size 3, and the first 5 bytes, "  a b", are kept.
  return std::string(text.substr(0, static_cast<std::size_t>(t.data() + t.size() - text.data())));
}

}  // namespace

std::string oid_hex(const git_oid* id) {
  // The extra byte holds the terminating NUL; without it git_oid_tostr would cut the last digit.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return std::string(hex);
}

// Every text is copied into the record, so it stays valid after the commit is freed.
CommitInfo build_commit_info(const git_commit* commit) {
  CommitInfo info;
  info.oid = oid_hex(git_commit_id(commit));
  info.short_oid = info.oid.substr(0, 7);
  if (const git_signature* author = git_commit_author(commit)) {
    info.author = utf8_or_empty(author->name);
    info.email = utf8_or_empty(author->email);
    info.time = static_cast<std::int64_t>(author->when.time);
  }
  const char* message = git_commit_message(commit);
  std::string_view raw_message = message ? std::string_view(message) : std::string_view();
  // A message that is not UTF-8 is replaced whole by the placeholder, while one of only white
  // space becomes empty.
  info.message = is_utf8(raw_message) ? trim_end(raw_message) : std::string("(sin mensaje)");
  info.is_merge = git_commit_parentcount(commit) >= 2;
  return info;
}

GitResult<std::vector<CommitInfo>> DefaultGitEngine::log_commits(Repository& repo, std::size_t skip,
                                                                 std::size_t limit) {
  git_repository* r = raw(repo);
  git_revwalk* raw_walk = nullptr;
  TRY(check(git_revwalk_new(&raw_walk, r)));
  RevwalkHandle walk(raw_walk);
  TRY(check(git_revwalk_push_head(raw_walk)));
  TRY(check(git_revwalk_sorting(raw_walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME)));
  std::vector<CommitInfo> out;
  // Tested after the walk is set up, so a HEAD that cannot be pushed is an error even for a limit
  // of 0.
  if (limit == 0) return out;

  git_oid id;
  // With skip 2 and limit 3 the answer holds the third to fifth commits; a history that ends while
  // skipping gives an empty list.
  for (std::size_t passed = 0; passed < skip; ++passed) {
    int rc = git_revwalk_next(&id, raw_walk);
    if (rc == GIT_ITEROVER) return out;
    if (rc < 0) git_error_clear();  // a failure while skipping counts as skipped
  }
  while (out.size() < limit) {
    int rc = git_revwalk_next(&id, raw_walk);
    if (rc == GIT_ITEROVER) break;
    // Unlike in the skipping loop, a failure here ends the call and drops the commits gathered so
    // far.
    TRY(check(rc));
    git_commit* commit = nullptr;
    TRY(check(git_commit_lookup(&commit, r, &id)));
    CommitHandle owned(commit);
    out.push_back(build_commit_info(commit));
  }
  return out;
}

Result<std::optional<std::string>, GitError> head_commit_id(Repository& repo) {
  git_reference* head = nullptr;
  int rc = git_repository_head(&head, raw(repo));
  // A branch without commits is answered as success with no id; other failures are returned as
  // errors.
  if (rc == GIT_EUNBORNBRANCH) {
    git_error_clear();
    return std::optional<std::string>();
  }
  TRY(check(rc));
  ReferenceHandle head_ref(head);
  git_object* commit = nullptr;
  TRY(check(git_reference_peel(&commit, head, GIT_OBJECT_COMMIT)));
  ObjectHandle owned(commit);
  return std::optional<std::string>(oid_hex(git_object_id(commit)));
}

}  // namespace tarnwick::git
