#include "engine/write_safety/set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <git2.h>

#include "engine/write_safety/aside_files.h"
#include "engine/write_safety/aside_objects.h"
#include "engine/write_safety/aside_record.h"
#include "engine/write_safety/aside_undo.h"
#include "engine/write_safety/landed_notes.h"
#include "engine/write_safety/owner_mark.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

using namespace aside;

// The notes of unfiltered files kept before they are written, at most.
constexpr std::size_t kNotesBatch = std::size_t{64} << 10;

}  // namespace

Result<SetAside, GitError> SetAside::begin(const std::string& git_dir, const std::string& workdir,
                                           std::vector<Entry> entries) {
  const std::string dir = with_slash(git_dir);
  const std::string parent = dir + kFolder;
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return err(io_now());
  SetAside s;
  s.parent_ = parent;
  s.workdir_ = with_slash(workdir);
  for (;;) {
    s.folder_ = parent + "/" + owned_name("") + "/";
    if (::mkdir(s.folder_.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return err(io_now());
  }
  // The record goes in whole by one rename, which reaches the disk with the new folder's
  // own entry (made in the same journal transaction on Linux's journaling file systems, as
  // the aside folder's own entry always was).
  if (auto written = replace_file(s.folder_ + kRecord, encode_record(entries), AtLink::kReplaceLink); !written.ok()) {
    remove_folder(s.folder_);
    return err(GitError::Io{std::move(written).error()});
  }
  s.entries_ = std::move(entries);
  for (std::size_t i = 0; i < s.entries_.size(); ++i)
    if (s.entries_[i].kind != Kind::kFolder) s.by_path_.emplace(s.entries_[i].path, i);
  return s;
}

SetAside::SetAside(SetAside&& other) noexcept
    : parent_(std::move(other.parent_)),
      folder_(std::move(other.folder_)),
      workdir_(std::move(other.workdir_)),
      entries_(std::move(other.entries_)),
      by_path_(std::move(other.by_path_)),
      written_fd_(std::exchange(other.written_fd_, -1)),
      pending_notes_(std::move(other.pending_notes_)),
      filtered_noted_(other.filtered_noted_) {}

SetAside& SetAside::operator=(SetAside&& other) noexcept {
  if (this != &other) {
    if (written_fd_ >= 0) ::close(written_fd_);
    parent_ = std::move(other.parent_);
    folder_ = std::move(other.folder_);
    workdir_ = std::move(other.workdir_);
    entries_ = std::move(other.entries_);
    by_path_ = std::move(other.by_path_);
    written_fd_ = std::exchange(other.written_fd_, -1);
    pending_notes_ = std::move(other.pending_notes_);
    filtered_noted_ = other.filtered_noted_;
  }
  return *this;
}

SetAside::~SetAside() {
  if (written_fd_ >= 0) ::close(written_fd_);
}

void SetAside::write_notes(const std::string& lines) {
  if (written_fd_ < 0)
    written_fd_ =
        ::open((folder_ + kWritten).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (written_fd_ < 0) return;  // unnoted, what it wrote is kept after a kill: nothing is lost
  (void)write_all(written_fd_, lines);
}

void SetAside::note_written(const std::string& path) {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  struct stat st;
  if (::lstat((workdir_ + path).c_str(), &st) != 0) return;
  filtered_noted_ = true;
  write_notes(landed_line(it->second, st));
}

void SetAside::note_written(const std::string& path, const struct stat& st) {
  const auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  pending_notes_ += landed_line(it->second, st);
  if (pending_notes_.size() >= kNotesBatch) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
}

void SetAside::sync_written() {
  if (!pending_notes_.empty()) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
  if (written_fd_ >= 0 && filtered_noted_) (void)::fsync(written_fd_);
}

Result<Unit, GitError> SetAside::move(std::size_t i) {
  if (entries_[i].kind == Kind::kRebuilt) {
    if (::unlink((workdir_ + entries_[i].path).c_str()) != 0) return err(io_now());
    return Unit{};
  }
  if (entries_[i].kind != Kind::kAside) return Unit{};
  return move_entry(workdir_ + entries_[i].path, folder_ + std::to_string(i));
}

void SetAside::sync() { sync_path(folder_); }

Result<Unit, GitError> SetAside::put_back(std::size_t i, git_odb* odb) {
  const std::string slot = folder_ + std::to_string(i);
  if (entries_[i].kind == Kind::kRebuilt) {
    TRY_ASSIGN(const bool rebuilt, rebuild_slot(odb, workdir_, entries_[i], slot));
    if (!rebuilt) return Unit{};
  }
  auto back = put_slot_back(slot, workdir_ + entries_[i].path);
  if (!back.ok()) return err(not_put_back(entries_[i].path, slot, back.error()));
  return Unit{};
}

Result<Unit, GitError> SetAside::roll_back(git_odb* odb) {
  TRY(roll_back_entries(folder_, workdir_, entries_, nullptr, odb));
  drop();
  return Unit{};
}

Result<Unit, GitError> SetAside::roll_back_noted(git_odb* odb, git_repository* repo) {
  if (!pending_notes_.empty()) {
    write_notes(pending_notes_);
    pending_notes_.clear();
  }
  // Notes this very write cannot read back name nothing: what stands at each path is then
  // the write's only when it holds what the write put there.
  auto read = read_landed(folder_ + kWritten, entries_.size());
  const LandedByEntry landed = read.ok() ? std::move(read).value() : LandedByEntry{};
  TRY(roll_back_entries(folder_, workdir_, entries_, &landed, odb, nullptr, repo));
  drop();
  return Unit{};
}

Result<Unit, GitError> SetAside::keep_note(const std::string& name, const std::string& bytes) {
  if (auto written = replace_file(folder_ + name, bytes, AtLink::kReplaceLink); !written.ok())
    return err(GitError::Io{std::move(written).error()});
  return Unit{};
}

void SetAside::drop_note(const std::string& name) {
  ::unlink((folder_ + name).c_str());
  sync_path(folder_);
}

void SetAside::drop() {
  if (written_fd_ >= 0) {
    ::close(written_fd_);
    written_fd_ = -1;
  }
  // The record first: without it, what is left in the folder is never put back.
  ::unlink((folder_ + kRecord).c_str());
  remove_folder(folder_);
  ::rmdir(parent_.c_str());  // the last one out
}

void SetAside::drop_all_but(const std::vector<std::size_t>& kept) {
  if (kept.empty()) return drop();
  if (written_fd_ >= 0) {
    ::close(written_fd_);
    written_fd_ = -1;
  }
  // The list goes in by one rename: till then the whole record holds (a kill undoes the
  // whole write, as before it was done), from then on only the list does.
  // Not written, the whole record stays: nothing of the user's is lost.
  if (!replace_file(folder_ + kKept, encode_kept(kept), AtLink::kReplaceLink).ok()) return;
  // What the write kept of the rest goes (the edits it discarded), and its notes.
  std::vector<bool> keep(entries_.size(), false);
  for (std::size_t i : kept)
    if (i < keep.size()) keep[i] = true;
  ::unlink((folder_ + kWritten).c_str());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!keep[i] && moved_out(entries_[i].kind)) remove_folder(folder_ + std::to_string(i));
}

}  // namespace tarnwick::git
