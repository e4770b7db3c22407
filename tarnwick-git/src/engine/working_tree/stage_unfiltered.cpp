#include "engine/working_tree/stage_unfiltered.h"

#include <cstdint>

#include "engine/filters/blob_stream.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

// Larger files are left to libgit2, which streams them.
constexpr std::uint64_t kLargestHeld = std::uint64_t{16} << 20;

// The mode libgit2 records for a regular file it adds: its executable bit where the
// repository trusts it (core.fileMode), else the entry's own mode, or a plain file's.
git_filemode_t added_mode(const struct stat& st, const git_index_entry* existing, bool trust_mode) {
  if (!trust_mode && existing && existing->mode == GIT_FILEMODE_BLOB_EXECUTABLE) return GIT_FILEMODE_BLOB_EXECUTABLE;
  if (!trust_mode) return GIT_FILEMODE_BLOB;
  return (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

UnfilteredStage::UnfilteredStage(git_repository* repo, git_index* index, const std::string& root,
                                 const std::vector<std::string_view>& paths, bool trust_mode)
    : repo_(repo), index_(index), root_(root), trust_mode_(trust_mode) {
  unfiltered_ = no_filter_can_apply(repo, index, root, paths);
  if (!unfiltered_) reach_ = FilterReach::read(repo, index, root);
}

bool UnfilteredStage::add(const std::string& path, const struct stat& st, const git_index_entry* existing) {
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLargestHeld) return false;
  if (existing && existing->mode != GIT_FILEMODE_BLOB && existing->mode != GIT_FILEMODE_BLOB_EXECUTABLE) return false;
  if (!unfiltered_ && (!reach_ || reach_->may_filter(path))) return false;
  // Read through the file opened here: anything put in its place since the walk is left to
  // libgit2.
  auto file = RegularFile::open(root_ + path);
  if (!file.ok() || !same_file(file->status(), st)) return false;
  auto bytes = file->read_all(static_cast<std::uint64_t>(st.st_size));
  if (!bytes.ok() || bytes->size() != static_cast<std::size_t>(st.st_size)) return false;
  // The stat data libgit2 records for a file it adds; the id is the buffer's.
  const git_index_entry entry =
      index_entry_of(path, git_oid{}, added_mode(st, existing, trust_mode_), st);
  if (git_index_add_from_buffer(index_, &entry, bytes->data(), bytes->size()) < 0) {
    git_error_clear();
    return false;
  }
  return true;
}

}  // namespace tarnwick::git
