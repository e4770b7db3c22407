/*
 * Picks the files a switch can take straight from the object store, and writes them. The filter
 * judgement comes first: while it is unjudged, no entry becomes a rebuilt one and no file is
 * written directly. Entries change in place, so that step must precede handing them to the record.
 * The direct list points into the plan's `free`, which must stay alive and unchanged until the
 * writes are done.
 */
#include "engine/switch/switch_writes.h"

#include <set>
#include <string_view>

#include "engine/filters/blob_stream.h"
#include "engine/foundation/pause_point.h"
#include "engine/switch/switch_judgement.h"

namespace tarnwick::git {

Filters judge_filters(git_repository* repo, git_index* index, const std::string& root, const Plan& plan) {
  for (const auto& path : plan.changed)
    if (is_attributes_file(path)) return {};
  std::vector<std::string_view> paths(plan.changed.begin(), plan.changed.end());
  return {true, no_filter_can_apply(repo, index, root, paths)};
}

void rebuild_instead(Plan& plan, git_repository* repo, git_index* index, git_odb* odb, const Filters& filters,
                     const struct stat* index_st) {
  if (!filters.judged || !odb || !index_st) return;
  for (const Plan::Moved& m : plan.regular) {
    SetAside::Entry& entry = plan.entries[m.entry];
    const struct stat& st = m.st;
    const git_index_entry* e = git_index_get_bypath(index, entry.path.c_str(), 0);
    if (!e || st.st_nlink != 1 || !clean_by_stat(*e, st, *index_st)) continue;
    git_oid new_id{};
    if (!entry.id.empty() && git_oid_fromstr(&new_id, entry.id.c_str()) < 0) git_error_clear();
    // The file may hold the old object or already the target's: with old A and new B, an index
    // entry of A or B passes and C does not. An empty `entry.id` means no target file, so only A
    // counts.
    if (!git_oid_equal(&e->id, &m.old_id) && !(!entry.id.empty() && git_oid_equal(&e->id, &new_id))) continue;
    if (!direct_size(repo, odb, entry.path, e->id, static_cast<git_filemode_t>(e->mode), filters.unfiltered)) continue;
    entry.kind = SetAside::Kind::kRebuilt;
    entry.old_id = oid_hex(&e->id);
    entry.old_perms = st.st_mode & 07777;
  }
}

std::vector<Direct> direct_writes(git_repository* repo, git_odb* odb, const Plan& plan, const Filters& filters) {
  std::vector<Direct> out;
  if (!odb || !filters.judged) return out;
  const bool unfiltered = filters.unfiltered;
  // libgit2 takes a path of its list for everything below it too: a file below a path it
  // removes (a file of the old tree where the target has a folder) stays libgit2's.
  std::set<std::string_view> files;
  for (const auto& w : plan.free) files.insert(w.path);
  std::set<std::string_view> libgit2s;
  for (const auto& path : plan.changed)
    if (!files.count(path)) libgit2s.insert(path);
  auto below_libgit2s = [&](std::string_view path) {
    // For a/b/c this tries a, then a/b, and not the path itself. If the old tree has a file a and
    // the target a/b, a is changed but not in `free`, so a/b is left to libgit2.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      if (libgit2s.count(path.substr(0, slash))) return true;
    return false;
  };
  for (const auto& w : plan.free)
    if (!below_libgit2s(w.path))
      if (auto size = direct_size(repo, odb, w.path, w.id, w.mode, unfiltered)) out.push_back({&w, *size});
  return out;
}

Result<Unit, GitError> write_direct(const std::vector<Direct>& direct, git_odb* odb, const std::string& root,
                                    SetAside& aside, git_index* index) {
  for (const Direct& d : direct) {
    const Plan::Write& w = *d.write;
    TRY_ASSIGN(struct stat st, write_blob(odb, root, w.path, w.id, w.mode, d.size));
    pause_point("switch.file-landed");  // whole, and not yet noted
    // Noted before the index step, so if adding the entry fails, `aside` already knows of the file
    // on disk.
    aside.note_written(w.path, st);
    const git_index_entry entry = index_entry_of(w.path, w.id, w.mode, st);
    TRY(check(git_index_add(index, &entry)));
  }
  return Unit{};
}

}  // namespace tarnwick::git
