#include "engine/write_safety/stash_drop_finish.h"

#include "engine/foundation/libgit2.h"

namespace tarnwick::git {
namespace {

constexpr const char* kStash = "refs/stash";

using ReflogHandle = Handle<git_reflog, git_reflog_free>;

ReflogHandle stash_log(git_repository* repo) {
  git_reflog* raw_log = nullptr;
  if (git_reflog_read(&raw_log, repo, kStash) < 0) {
    git_error_clear();
    return nullptr;
  }
  return ReflogHandle(raw_log);
}

}  // namespace

std::string newest_listed_stash(git_repository* repo) {
  const ReflogHandle log = stash_log(repo);
  if (!log || git_reflog_entrycount(log.get()) == 0) return "";
  return oid_hex(git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), 0)));
}

bool finish_stash_drop(git_repository* repo, const std::string& stash_before) {
  if (stash_before.empty() || ref_id_hex(repo, kStash) != stash_before) return true;
  const std::string listed = newest_listed_stash(repo);
  if (listed == stash_before) return true;  // still listed: no drop was under way
  git_reference* raw_ref = nullptr;
  if (git_reference_lookup(&raw_ref, repo, kStash) < 0) {
    git_error_clear();
    return true;
  }
  const ReferenceHandle ref(raw_ref);
  if (listed.empty()) {
    // No entry left: git removes the ref, its log with it.
    if (git_reference_delete(ref.get()) == 0) return true;
    git_error_clear();
    return false;
  }
  // The ref moves to the newest entry listed, and the log keeps no line of the move (the
  // list is the log: a line would list the entry twice).
  const ReflogHandle before = stash_log(repo);
  const std::size_t lines = before ? git_reflog_entrycount(before.get()) : 0;
  git_oid id;
  git_reference* raw_moved = nullptr;
  if (git_oid_fromstr(&id, listed.c_str()) < 0 || git_reference_set_target(&raw_moved, ref.get(), &id, nullptr) < 0) {
    git_error_clear();
    return false;
  }
  const ReferenceHandle moved(raw_moved);
  const ReflogHandle after = stash_log(repo);
  if (after && git_reflog_entrycount(after.get()) == lines + 1 &&
      (git_reflog_drop(after.get(), 0, 0) < 0 || git_reflog_write(after.get()) < 0)) {
    git_error_clear();
    return false;
  }
  return true;
}

}  // namespace tarnwick::git
