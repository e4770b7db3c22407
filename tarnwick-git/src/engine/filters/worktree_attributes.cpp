/*
 * Keeps an index copy of .gitattributes that differs from the file on disk from supplying rules
 * while libgit2 looks up attributes. One search finds those entries, and three users act on it.
 * Staging takes them out of the index itself and adds them back in restore(); a diff gives the
 * repository a small index without them until the guard object is destroyed; status is corrected
 * afterwards, by hashing the affected files again under such a small index and editing the list of
 * unstaged changes.
 */
#include "engine/filters/worktree_attributes.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "engine/filters/filter_programs.h"
#include "engine/filters/worktree_hash.h"
#include "engine/foundation/libgit2.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {
namespace {

constexpr std::string_view kName = ".gitattributes";

// The name must be the whole path or follow a '/': "a/.gitattributes" counts, "a.gitattributes"
// does not.
bool is_attributes_file(std::string_view p) {
  return p == kName || (p.size() > kName.size() && p.substr(p.size() - kName.size() - 1) == "/.gitattributes");
}

// The folder an attribute file speaks for, with its closing '/'; empty for the top.
std::string folder_of(const std::string& attributes_path) {
  // "src/.gitattributes" gives "src/". The path must have passed is_attributes_file, or the
  // subtraction could wrap below zero.
  return attributes_path.substr(0, attributes_path.size() - kName.size());
}

HeldEntry hold(const git_index_entry& e) {
  HeldEntry h;
  h.path = e.path;
  h.entry = e;
  // The path pointer belongs to the index and may dangle once the entry is removed, so the string
  // in h.path keeps the name instead.
  h.entry.path = nullptr;
  return h;
}

// An entry git takes as unchanged without looking at the disk.
bool left_as_is(const git_index_entry& e) {
  return (e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0 || (e.flags & GIT_INDEX_ENTRY_VALID) != 0;
}

}  // namespace

// Only entries at stage 0 count, so conflicts are passed over. A file that cannot be opened or
// hashed is not listed, and its index copy goes on giving the rules. The result is a finished list
// of copies, so callers can change the index while they walk it.
std::vector<HeldEntry> shadowed_attribute_files(git_index* index, const std::string& workdir) {
  std::vector<HeldEntry> out;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || !is_attributes_file(e->path)) continue;
    const std::string full = workdir + e->path;
    auto file = RegularFile::open(full);
    if (!file.ok()) continue;
    const auto on_disk = hash_unfiltered(*file);
    if (on_disk && !git_oid_equal(&*on_disk, &e->id)) out.push_back(hold(*e));
  }
  return out;
}

Result<WorktreeAttributesForStage, GitError> WorktreeAttributesForStage::begin(
    git_index* index, const std::optional<std::string>& workdir, const std::function<bool(const std::string&)>& covered) {
  WorktreeAttributesForStage out;
  out.index_ = index;
  if (!workdir) return out;
  for (HeldEntry& h : shadowed_attribute_files(index, *workdir)) {
    // A covered file is staged here and needs no restoring. One marked skip-worktree or
    // assume-valid is not staged even when covered; it is taken out and held like the rest.
    if (!left_as_is(h.entry) && covered(h.path)) {
      // Staged first, as git add takes it: the rules it holds then come from the disk.
      TRY(check(git_index_add_bypath(index, h.path.c_str())));
      continue;
    }
    TRY(check(git_index_remove(index, h.path.c_str(), 0)));
    out.out_.push_back(std::move(h));
  }
  return out;
}

Result<Unit, GitError> WorktreeAttributesForStage::restore() {
  for (const HeldEntry& h : out_) {
    // An entry staged at this path in the meantime is newer than the held one and must not be
    // overwritten by it.
    if (git_index_get_bypath(index_, h.path.c_str(), 0)) continue;
    const git_index_entry e = h.get();
    TRY(check(git_index_add(index_, &e)));
  }
  out_.clear();
  return Unit{};
}

namespace {

// An index of the attribute files of `index` not in `left_out`.
Result<IndexHandle, GitError> attribute_files_but(git_index* index, const std::set<std::string>& left_out) {
  git_index* raw_small = nullptr;
  TRY(check(git_index_new(&raw_small)));
  IndexHandle small(raw_small);
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    // git_index_add copies the entry, so the small index does not depend on the life of the one it
    // was filled from.
    if (e && GIT_INDEX_ENTRY_STAGE(e) == 0 && is_attributes_file(e->path) && !left_out.count(e->path))
      TRY(check(git_index_add(small.get(), e)));
  }
  return small;
}

}  // namespace

// An object returned early holds no pointers, and its destructor then does nothing. Otherwise it
// holds a reference to each index, so the repository's own one outlives its replacement and can be
// put back.
Result<WorktreeAttributesForDiff, GitError> WorktreeAttributesForDiff::begin(git_repository* repo, bool needed) {
  WorktreeAttributesForDiff out;
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || !needed) return out;
  git_index* raw_index = nullptr;
  TRY(check(git_repository_index(&raw_index, repo)));
  IndexHandle own(raw_index);
  // Without force this reads again only when the index file has changed; on failure the entries
  // already in memory are used.
  if (git_index_read(own.get(), 0) < 0) git_error_clear();
  std::set<std::string> left_out;
  for (const HeldEntry& h : shadowed_attribute_files(own.get(), workdir)) left_out.insert(h.path);
  if (left_out.empty()) return out;
  TRY_ASSIGN(IndexHandle small, attribute_files_but(own.get(), left_out));
  TRY(check(git_repository_set_index(repo, small.get())));
  // The handles are released only after the swap has succeeded, so an earlier return still leaves
  // the indexes to them.
  out.repo_ = repo;
  out.own_ = own.release();
  out.small_ = small.release();
  return out;
}

// The source is emptied so that one object alone puts the index back and frees the references.
WorktreeAttributesForDiff::WorktreeAttributesForDiff(WorktreeAttributesForDiff&& o) noexcept
    : repo_(o.repo_), own_(o.own_), small_(o.small_) {
  o.repo_ = nullptr;
  o.own_ = nullptr;
  o.small_ = nullptr;
}

WorktreeAttributesForDiff::~WorktreeAttributesForDiff() {
  // The repository takes its own reference here, so this must come before ours is freed.
  if (repo_ && own_) git_repository_set_index(repo_, own_);
  if (own_) git_index_free(own_);
  if (small_) git_index_free(small_);
}

// Judges again the regular files below a shadowed attribute file's folder and changes only their
// unstaged records. A null `candidates` means the whole index is considered; otherwise just the
// paths it lists.
Result<Unit, GitError> correct_for_worktree_attributes(git_repository* repo, git_index* index,
                                                       const std::vector<std::string>* candidates,
                                                       std::vector<StatusEntry>& entries) {
  const char* raw_workdir = git_repository_workdir(repo);
  if (!raw_workdir || !index) return Unit{};
  const std::string workdir = raw_workdir;
  const std::vector<HeldEntry> shadowed = shadowed_attribute_files(index, workdir);
  if (shadowed.empty()) return Unit{};
  std::set<std::string> out_of_sight;
  std::vector<std::string> folders;
  for (const HeldEntry& h : shadowed) {
    out_of_sight.insert(h.path);
    folders.push_back(folder_of(h.path));
  }
  const std::set<std::string> looked_at =
      candidates ? std::set<std::string>(candidates->begin(), candidates->end()) : std::set<std::string>();

  // The files whose attributes a shadowed file could change, still to be judged by content.
  struct File {
    std::string path;
    git_oid id;
    std::uint32_t mode;
  };
  std::vector<File> files;
  // The attribute files the index holds that the disk lacks or agrees with, as the hashing sees them.
  TRY_ASSIGN(IndexHandle small, attribute_files_but(index, out_of_sight));
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
    const std::string_view p(e->path);
    if (is_attributes_file(p)) continue;
    if (left_as_is(*e) || (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) continue;
    if (candidates && !looked_at.count(e->path)) continue;
    // The closing '/' keeps "src/" from matching "src2/a.c". A shadowed file at the top gives an
    // empty folder, which is a prefix of every path.
    const bool below = std::any_of(folders.begin(), folders.end(),
                                   [&](const std::string& f) { return p.substr(0, f.size()) == f; });
    if (below) files.push_back({e->path, e->id, e->mode});
  }
  if (files.empty()) return Unit{};

  std::vector<std::pair<std::string, bool>> verdicts;  // path, differs from the index
  {
    IndexSwap swap(repo, index);
    TRY(swap.set(small.get()));
    for (const File& f : files) {
      const std::string full = workdir + f.path;
      auto file = RegularFile::open(full);
      if (!file.ok()) continue;  // libgit2's answer stands
      const auto now = hash_as_staged(repo, f.path, *file, GIT_FILTER_DEFAULT);
      if (!now) continue;
      // Equal content is not enough: a file with the owner's execute bit set on disk but held as a
      // plain blob in the index still differs.
      const bool mode_differs = ((file->status().st_mode & S_IXUSR) != 0) != (f.mode == GIT_FILEMODE_BLOB_EXECUTABLE);
      verdicts.emplace_back(f.path, mode_differs || !git_oid_equal(&*now, &f.id));
    }
  }

  for (const auto& [path, differs] : verdicts) {
    if (!is_utf8(path)) continue;
    auto listed = std::find_if(entries.begin(), entries.end(),
                               [&](const StatusEntry& s) { return !s.staged && s.path == path; });
    if (listed != entries.end()) {
      // Only a Modified record is withdrawn when the file turns out equal; a record of another
      // kind stays.
      if (!differs && listed->kind == FileStatusKind::Modified) entries.erase(listed);
      continue;
    }
    if (!differs) continue;
    // After its staged record, if any, where libgit2 would have listed it.
    auto at = std::find_if(entries.begin(), entries.end(), [&](const StatusEntry& s) { return s.path > path; });
    entries.insert(at, StatusEntry{path, false, FileStatusKind::Modified});
  }
  return Unit{};
}

}  // namespace tarnwick::git
