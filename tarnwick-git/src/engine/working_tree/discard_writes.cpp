/*
 * Picks the files that can be written straight from the object store, then writes them.
 * direct_files returns pointers into the caller's entries, which must outlive the list until
 * write_direct_files has used it.
 */
#include "engine/working_tree/discard_writes.h"

#include <sys/stat.h>

#include <string_view>
#include <unordered_set>

#include "engine/filters/blob_stream.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/pause_point.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {

std::vector<DirectFile> direct_files(git_repository* repo, git_index* own, git_odb* odb, const std::string& workdir,
                                     const std::vector<const HeadEntry*>& entries, bool attributes_added) {
  std::vector<DirectFile> direct;
  std::vector<std::string_view> paths;
  paths.reserve(entries.size());
  for (const HeadEntry* e : entries) paths.emplace_back(e->path);
  const bool unfiltered = !attributes_added && no_filter_can_apply(repo, own, workdir, paths);
  // An attribute file stays in the checkout's index, where the checkout finds it. A path
  // named twice is written once.
  std::unordered_set<std::string_view> chosen;
  // Asks the disk afresh, not through an OnDiskCache, so anything moved since the plan was made is
  // seen. A file for which direct_size gives no size is left out.
  for (const HeadEntry* e : entries)
    if (!is_attributes_file(e->path) && !chosen.count(e->path) && on_disk(workdir + e->path) == OnDisk::kNothing)
      if (auto size = direct_size(repo, odb, e->path, e->id, e->mode, unfiltered)) {
        direct.push_back({e, *size});
        chosen.insert(e->path);
      }
  return direct;
}

Result<Unit, GitError> write_direct_files(const std::vector<DirectFile>& direct, git_odb* odb,
                                          const std::string& workdir, git_index* index, SetAside* aside) {
  for (const DirectFile& d : direct) {
    // The write comes first because the note and the index entry both need the stat data of the
    // finished file. When a later file fails, earlier ones stay on disk with their notes and their
    // entries in the in-memory index.
    TRY_ASSIGN(const struct stat st, write_blob(odb, workdir, d.entry->path, d.entry->id, d.entry->mode, d.size));
    pause_point("discard.file-landed");  // whole, and not yet noted
    if (aside) aside->note_written(d.entry->path, st);
    const git_index_entry entry = index_entry_of(d.entry->path, d.entry->id, d.entry->mode, st);
    TRY(check(git_index_add(index, &entry)));
  }
  return Unit{};
}

}  // namespace tarnwick::git
