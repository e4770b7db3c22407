/*
 * Undoes a write in two passes: what it created is removed, then each earlier version is brought
 * back from its slot. A slot is `folder` plus the entry's position, so the entries must come in
 * the order they had when the files were moved. An entry that fails does not stop the rest, and
 * the first failure to bring a file back is returned at the end. A narrowed record skips the
 * removal and goes through put_back_kept alone.
 */
#include "engine/write_safety/aside_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "engine/write_safety/aside_files.h"
#include "engine/write_safety/aside_objects.h"
#include "engine/write_safety/aside_record.h"

namespace tarnwick::git::aside {

namespace {

// Puts back the entries a narrowed record keeps: at their paths when free, else beside what
// stands there (the write put nothing there; whatever is there is someone else's).
Result<Unit, GitError> put_back_kept(const std::string& folder, const std::string& workdir,
                                     const std::vector<SetAside::Entry>& entries,
                                     const std::vector<std::size_t>& kept, git_odb* odb) {
  std::optional<GitError> failure;
  for (std::size_t i : kept) {
    if (!moved_out(entries[i].kind)) continue;
    const std::string slot = folder + std::to_string(i);
    if (entries[i].kind == SetAside::Kind::kRebuilt) {
      auto rebuilt = rebuild_slot(odb, workdir, entries[i], slot);
      if (!rebuilt.ok() && !failure) failure = std::move(rebuilt).error();
      // An answer of false means that the file still stands at its path, so there is nothing to
      // put back.
      if (!rebuilt.ok() || !*rebuilt) continue;
    }
    const std::string full = workdir + entries[i].path;
    struct stat st;
    if (::lstat(slot.c_str(), &st) != 0) continue;
    // put_slot_back replaces a file it finds, so the place is tested first: free means nothing
    // there, or an empty folder that rmdir could take away.
    const bool free = ::lstat(full.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && ::rmdir(full.c_str()) == 0);
    if (free && put_slot_back(slot, full).ok()) continue;
    // A version kept beside its path counts as saved and is not reported as a failure.
    if (keep_beside(slot, workdir, entries[i].path)) continue;
    if (!failure) failure = not_put_back(entries[i].path, slot, io_now());
  }
  if (failure) return err(std::move(*failure));
  return Unit{};
}

}  // namespace

Result<Unit, GitError> roll_back_entries(const std::string& folder, const std::string& workdir,
                                         const std::vector<SetAside::Entry>& entries,
                                         const LandedByEntry* landed, git_odb* odb,
                                         const std::vector<std::size_t>* only, git_repository* repo) {
  if (only) return put_back_kept(folder, workdir, entries, *only, odb);
  // Without notes everything is the write's own. An entry with a note is decided by same_file
  // alone; only one without a note is judged by its content, as stored or through the clean
  // filters.
  auto ours = [&](std::size_t i, const struct stat& st) {
    if (!landed) return true;
    auto it = landed->find(i);
    if (it != landed->end()) return same_file(it->second, st);
    return holds_object(odb, workdir, entries[i].path, st, entries[i].id) ||
           makes_object(repo, workdir, entries[i].path, st, entries[i].id);
  };
  // What the write created goes first, its new folders deepest first, so that what comes
  // back finds its place free.
  std::vector<const std::string*> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.kind == SetAside::Kind::kFolder) folders.push_back(&e.path);
    if (e.kind != SetAside::Kind::kCreated) continue;
    const std::string full = workdir + e.path;
    struct stat st;
    // A folder now standing at a created file's path is left alone.
    if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ours(i, st)) ::unlink(full.c_str());
  }
  // Descending order puts "a/b" before "a", since a prefix sorts before the longer path. rmdir
  // takes only empty folders, so one that holds someone else's file stays.
  std::sort(folders.begin(), folders.end(), [](const std::string* a, const std::string* b) { return *a > *b; });
  for (const std::string* f : folders) ::rmdir((workdir + *f).c_str());
  std::optional<GitError> failure;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!moved_out(entries[i].kind)) continue;
    const std::string slot = folder + std::to_string(i);
    const std::string full = workdir + entries[i].path;
    if (entries[i].kind == SetAside::Kind::kRebuilt) {
      auto rebuilt = rebuild_slot(odb, workdir, entries[i], slot);
      if (!rebuilt.ok() && !failure) failure = std::move(rebuilt).error();
      if (!rebuilt.ok() || !*rebuilt) continue;
    }
    struct stat kept, there;
    // This look comes before put_slot_back because that would rename over a file standing there.
    // Once the earlier version is beside someone else's file, the entry is done.
    if (landed && ::lstat(slot.c_str(), &kept) == 0 && ::lstat(full.c_str(), &there) == 0 &&
        !S_ISDIR(there.st_mode) && !ours(i, there) && keep_beside(slot, workdir, entries[i].path))
      continue;
    auto back = put_slot_back(slot, full);
    // Reached, for example, when a folder with content now stands at "doc": the slot cannot
    // replace it and goes to "doc.tarnwick-original". Without notes the failure is reported
    // instead and the slot keeps the file.
    if (!back.ok() && landed && ::lstat(slot.c_str(), &kept) == 0 && keep_beside(slot, workdir, entries[i].path))
      continue;
    if (!back.ok() && !failure) failure = not_put_back(entries[i].path, slot, back.error());
  }
  if (failure) return err(std::move(*failure));
  return Unit{};
}
}  // namespace tarnwick::git::aside
