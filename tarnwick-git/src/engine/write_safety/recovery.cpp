#include "engine/write_safety/recovery.h"

#include <dirent.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/write_safety/owner_mark.h"
#include "engine/write_safety/ref_update.h"
#include "engine/write_safety/aside_files.h"
#include "engine/write_safety/aside_record.h"
#include "engine/write_safety/aside_undo.h"
#include "engine/write_safety/git_run_record.h"
#include "engine/write_safety/landed_notes.h"
#include "engine/write_safety/switch_record.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

using namespace aside;

// A file of ours in the git folder that a write killed half-way leaves (besides its
// set-aside record): a temporary index, a ref's new content, what taking a lock left.
bool left_temp(std::string_view name) { return is_index_temp(name) || is_lock_leftover(name) || is_left_ref_temp(name); }

// With the index lock held, nobody else is inside a write of this folder's index: the
// temporary indexes found, but for the lock's own, are left by a write that did not finish.
// The lock marks of others may be waiting for the lock still: only those of owners gone go.
void remove_left_temps(const std::string& dir, const std::string& own) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> left;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != own && left_temp(name)) left.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : left) {
    if (is_lock_leftover(name))
      remove_lock_leftover(dir, name);
    else
      ::unlink((dir + name).c_str());
  }
}

// Puts back what writes of processes that no longer run set aside in `repo`'s git folder and did
// not restore, and removes their records. Runs with the index lock held. An earlier
// version whose path someone else has filled since is kept beside it, where the status
// shows it as a new file. A record whose files cannot be read (something else than a
// regular file stands at one's place, or it is too large) is left as it is, with all it
// holds, and the first such refusal is answered once the others are put back: no write
// starts over what such a record may hold.
// `odb` is the repository's object store, to tell a file the write was cut short in (and
// `repo` one a filter changes); `kind` the write whose note a record may hold.
Result<Unit, GitError> restore_left_aside(git_repository* repo, const std::optional<std::string>& workdir,
                                          git_odb* odb, const LeftWrite* kind) {
  const std::string dir = with_slash(git_repository_path(repo));
  const std::string parent = dir + kFolder;
  DIR* d = ::opendir(parent.c_str());
  if (!d) return Unit{};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  const std::string root = with_slash(workdir.value_or(""));
  std::optional<GitError> refused;
  for (const auto& name : names) {
    if (!left_by_gone_owner(name, "")) continue;
    const std::string folder = parent + "/" + name + "/";
    auto restored = [&]() -> Result<Unit, GitError> {
      TRY_ASSIGN(const auto entries, read_record(folder + kRecord));
      if (!entries) {
        // No record: it was never complete (nothing moved), or the write was done.
        remove_folder(folder);
        return Unit{};
      }
      std::optional<std::string> note;
      if (kind && !kind->note.empty()) {
        TRY_ASSIGN(note, read_note(folder + kind->note));
      }
      const auto outcome = note && kind->finish ? kind->finish(*note) : LeftWrite::Outcome::kUndo;
      if (outcome == LeftWrite::Outcome::kLeave) return Unit{};
      if (outcome == LeftWrite::Outcome::kFinished) {
        // Finished: what it kept goes with it.
        ::unlink((folder + kRecord).c_str());
        remove_folder(folder);
        return Unit{};
      }
      TRY_ASSIGN(const auto landed, read_landed(folder + kWritten, entries->size()));
      TRY_ASSIGN(const auto kept, read_kept(folder + kKept, entries->size()));
      if (root.empty() ||
          !roll_back_entries(folder, root, *entries, &landed, odb, kept ? &*kept : nullptr, repo).ok())
        return Unit{};
      if (note && kind->undone) kind->undone(*note);
      ::unlink((folder + kRecord).c_str());
      remove_folder(folder);
      return Unit{};
    }();
    if (!restored.ok() && !refused) refused = std::move(restored).error();
  }
  if (refused) return err(std::move(*refused));
  ::rmdir(parent.c_str());
  return Unit{};
}

}  // namespace

Result<Unit, GitError> recover_left_writes(git_repository* repo, const LockedIndex& held) {
  const std::string dir = with_slash(git_repository_path(repo));
  remove_left_temps(dir, held.new_index_name());
  const char* workdir = git_repository_workdir(repo);
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  const OdbHandle odb(raw_odb);
  const LeftWrite switches = left_switch(repo);
  // A filtered file a switch wrote is judged through its clean filters: the user's drivers
  // here (at an open, nothing the repository names runs), the write's own inside a write.
  FilterScope filters(repo, FilterRuns::kRead);
  return restore_left_aside(repo, workdir ? std::optional<std::string>(workdir) : std::nullopt, odb.get(),
                            &switches);
}

Result<LockedIndex, GitError> take_index_for_write(git_repository* repo) {
  // A git run of ours that a kill ended outright leaves git's own lock on the index.
  recover_git_runs(repo);
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(repo));
  TRY(recover_left_writes(repo, locked));
  return locked;
}

void recover_left_behind(git_repository* repo) {
  recover_git_runs(repo);
  const std::string dir = with_slash(git_repository_path(repo));
  bool left = lock_left_by_gone_owner(dir + "index.lock");
  // HEAD's lock, taken by a switch of ours only while HEAD moves, and the configuration's,
  // while the switch sets a new branch's upstream.
  (void)clear_lock_left_by_us(dir, dir + "HEAD.lock");
  (void)clear_lock_left_by_us(dir, with_slash(git_repository_commondir(repo)) + "config.lock");
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      left = left || name == "tarnwick-aside" || left_temp(name);
    }
    ::closedir(d);
  }
  if (!left) return;
  // A refusal is the next write's to answer.
  auto locked = take_index_for_write(repo);
  if (!locked.ok()) git_error_clear();
}

}  // namespace tarnwick::git
