/*
 * Compares one path's index entry, tree entry and file on disk, so that plan_switch can sort the
 * path. The functions keep no state between calls; the two cleanliness checks work from the lstat
 * result the caller passes in. plan_switch compares entries first, then tries the cheap stat
 * check, and hashes the content only when that check fails and the file is not too large. A failed
 * read or libgit2 call answers false.
 */
#include "engine/switch/switch_judgement.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/filters/filter_programs.h"
#include "engine/filters/worktree_hash.h"
#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {

bool same_entry(const git_index_entry* e, bool in_tree, const git_diff_file& file) {
  // Settles a missing side before `e` is dereferenced: both missing is true, one missing is false.
  if (!e || !in_tree) return !e && !in_tree;
  return e->mode == file.mode && git_oid_equal(&e->id, &file.id);
}

bool conflicted(git_index* index, const std::string& path) {
  // Each stage is tried because a conflict need not fill all three: a file changed on one side and
  // deleted on the other lacks a stage.
  for (int stage = 1; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

bool clean_by_stat(const git_index_entry& e, const struct stat& st, const struct stat& index_st) {
  if (!S_ISREG(st.st_mode) || (e.flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)))
    return false;
  const bool executable = (st.st_mode & S_IXUSR) != 0;
  if (e.mode != (executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB)) return false;
  // The index keeps these values in 32 bits, so the stat values are narrowed the same way first: a
  // file of 4294967301 bytes compares as 5.
  if (e.file_size != static_cast<std::uint32_t>(st.st_size) || e.ino != static_cast<std::uint32_t>(st.st_ino) ||
      e.mtime.seconds != static_cast<std::int32_t>(st.st_mtim.tv_sec) ||
      e.mtime.nanoseconds != static_cast<std::uint32_t>(st.st_mtim.tv_nsec) ||
      e.ctime.seconds != static_cast<std::int32_t>(st.st_ctim.tv_sec) ||
      e.ctime.nanoseconds != static_cast<std::uint32_t>(st.st_ctim.tv_nsec))
    return false;
  // Strictly earlier, since a write in the same tick as the index's would leave equal times: 100s
  // 5ns against an index of 100s 5ns fails, against 100s 6ns passes.
  return e.mtime.seconds < index_st.st_mtim.tv_sec ||
         (e.mtime.seconds == index_st.st_mtim.tv_sec && static_cast<long>(e.mtime.nanoseconds) < index_st.st_mtim.tv_nsec);
}

bool clean_by_content(git_repository* repo, const std::string& root, const std::string& path,
                      const git_index_entry& e, const struct stat& st, bool plain_links, bool file_mode) {
  if (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return false;
  const std::string full = root + path;
  git_oid id{};
  if (e.mode == GIT_FILEMODE_LINK) {
    if (S_ISLNK(st.st_mode)) {
      // One spare byte shows a link that grew since lstat: for size 5 the buffer is 6, and a read
      // of 6 is refused as possibly cut short.
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
      if (git_odb_hash(&id, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
      }
    } else if (S_ISREG(st.st_mode) && plain_links) {
      const auto hashed = hash_unfiltered_at(full);
      if (!hashed) return false;
      id = *hashed;
    } else {
      return false;
    }
  } else if (e.mode == GIT_FILEMODE_BLOB || e.mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
    if (!S_ISREG(st.st_mode)) return false;
    if (file_mode && ((st.st_mode & S_IXUSR) != 0) != (e.mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
    git_filter_list* raw_filters = nullptr;
    if (git_filter_list_load(&raw_filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) <
        0) {
      git_error_clear();
      return false;
    }
    FilterListHandle filters(raw_filters);
    // Read through the file opened here: a named pipe put in its place is refused at once.
    auto file = RegularFile::open(full);
    if (!file.ok()) return false;
    const auto size = static_cast<std::size_t>(file->status().st_size);
    // The filter list is null when no filter applies to the path, so the bytes are hashed as they
    // stand.
    const auto hashed = raw_filters ? hash_filtered(raw_filters, repo, *file, filter_answer_limit(size, true))
                                    : hash_unfiltered(*file);
    if (!hashed) return false;
    id = *hashed;
  } else {
    return false;
  }
  struct stat after;
  // Compared with the caller's earlier lstat, so a file swapped or rewritten before or during
  // hashing is not judged by a stale or mixed hash.
  if (::lstat(full.c_str(), &after) != 0 || after.st_ino != st.st_ino || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
    return false;  // written while it was read
  return git_oid_equal(&id, &e.id);
}

bool ignored(git_repository* repo, const std::string& path) {
  int out = 0;
  // On an error, false makes plan_switch list an untracked file as unproven.
  if (git_ignore_path_is_ignored(&out, repo, path.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  return out == 1;
}

}  // namespace tarnwick::git
