// Discarding working-tree changes: a tracked path comes back as HEAD has it, a new path
// goes from the index and the disk. One call costs one checkout for all its tracked paths
// and one read of the index, however many paths it names, and one write of it when it
// changes (a new file git never saw leaves it as it is): everything a path needs is checked
// first, in the order given, and the first refused path ends the call with the paths before
// it discarded.
#include <unistd.h>

#include <optional>
#include <unordered_map>

#include "engine/filters/blob_stream.h"
#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/foundation/pause_point.h"
#include "engine/working_tree/discard_checkout.h"
#include "engine/working_tree/discard_plan.h"
#include "engine/working_tree/discard_renames.h"
#include "engine/working_tree/discard_skip_worktree.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/recovery.h"
#include "engine/write_safety/set_aside.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/os_error.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"
#include "tarnwick/git/validate.h"

namespace tarnwick::git {
namespace {

// One call of discard_paths, in the order its steps run: what each step leaves for the next
// is kept here. The first refusal or failure is kept in `failure` and ends the list of
// paths there: the paths before it are discarded, the call answers it.
class Discard {
 public:
  explicit Discard(Repository& repo) : repo_(repo), r_(raw(repo)), workdir_(repo.workdir()) {}

  // Plan: under git's lock on the index, taken first (the checkout updates the index too,
  // and what the plan judges must hold until the new index is in place; held by another,
  // nothing is done), every path is checked, and what its checkout would overwrite that the
  // call does not name is looked for, before anything on disk or in the index changes, so
  // that a refused path costs nothing and no file the user did not name is lost.
  Result<Unit, GitError> plan(const Paths& paths);
  // Whether any path is left to discard once planned.
  bool has_work() const { return !items_.empty(); }
  // Clear the way: new paths go from the disk, and what the checkout would overwrite is set aside in a record written before anything moves, so
  // that a kill at any moment leaves what it moved for the next open to put back.
  Result<Unit, GitError> clear_the_way();
  // Check out: HEAD's version of the tracked paths is written; a failure puts back every
  // file as it was, since a file set aside is never left without what should replace it.
  void check_out();
  // Write the index: one change for the whole call (new paths out, restored files in as
  // written), so that the index and the disk agree; a failure undoes the checkout. An index
  // the call did not change is not written: the lock goes with the call.
  void write_index();
  // Drop the record: the discard is done, so what was set aside goes, but for what could
  // not come back, which the record keeps alone for the next open to put back.
  void drop_record();

  // Under submodule.recurse, the checkouts of the submodules discarded go back to the
  // commits HEAD records, through git in each, once the rest of the call is done.
  void put_back_submodules() {
    if (failure_) return;
    for (const auto& back : submodules_back_) {
      if (back.item >= items_.size() || items_[back.item].skipped) continue;
      if (auto moved = check_out_submodule(r_, back.path, back.id); !moved.ok()) {
        failure_ = std::move(moved).error();
        return;
      }
    }
  }

  GitResult<Unit> answer() {
    if (failure_) return err(std::move(*failure_));
    if (left_alone_) return err(std::move(*left_alone_));
    return Unit{};
  }

 private:
  // Every file of the checkout comes back as it was (what it created goes); the new paths
  // stay discarded. A file that cannot come back is answered with its path.
  void undo(GitError why);

  Repository& repo_;
  git_repository* r_;
  const std::optional<std::string> workdir_;
  std::optional<GitError> failure_;
  // Submodule checkouts put back once the rest is done: the item's position, and HEAD's
  // entry for it.
  struct SubmoduleBack {
    std::size_t item;
    std::string path;
    git_oid id;
  };
  std::vector<SubmoduleBack> submodules_back_;
  std::optional<GitError> left_alone_;  // why the first path the call leaves as it is was left
  std::vector<Item> items_;
  std::optional<LockedIndex> locked_;
  OnDiskCache look_;  // what stands on disk, until the call moves anything
  std::optional<SetAside> aside_;
  std::vector<std::size_t> not_back_;          // entries that could not come back: they stay in the record
  std::vector<git_index_entry> attributes_;    // of the index, on disk only while the checkout runs
  std::vector<std::size_t> checkout_only_;     // the record's entries for those
  std::vector<const HeadEntry*> wanted_;       // what the checkout writes
  IndexHandle written_;                        // those entries as written
};

Result<Unit, GitError> Discard::plan(const Paths& paths) {
  // Without a working tree nothing is discarded, and nothing in the git folder is touched.
  TRY(require_workdir(repo_));
  // What killed writes left is put back first, so that the plan sees the files as they were;
  // the index read here is the one the call changes.
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(r_));
  locked_.emplace(std::move(locked));
  git_index* index_now = locked_->index();
  ObjectHandle head_tree = head_peeled(r_, GIT_OBJECT_TREE);
  git_tree* tree = reinterpret_cast<git_tree*>(head_tree.get());

  // Every path's own checks, in order: the first refusal ends the list there.
  items_.reserve(paths.size());
  TRY_ASSIGN(const Paths named_paths, with_renamed_partners(r_, tree, index_now, paths));
  const GitFolders folders(repo_);
  for (const auto& path : named_paths) {
    // A repository of its own is left alone, said in the answer, and the rest goes on.
    if (auto kept = nested_repository(tree, index_now, *workdir_, git_repository_path(r_), path)) {
      if (!left_alone_) left_alone_ = std::move(kept);
      continue;
    }
    auto item = [&]() -> Result<Item, GitError> {
      TRY(check_worktree_path(path));
      TRY(folders.refuse(path));
      Item it;
      TRY_ASSIGN(it.path, to_git_path(path));
      if (workdir_) {
        TRY_ASSIGN(it.full, join_repo_path(*workdir_, path));
        TRY(refuse_beyond_symlink(*workdir_, it.path));
      }
      TRY(refuse_in_submodule(tree, index_now, workdir_, it.path));
      if (tree) {
        git_tree_entry* entry = nullptr;
        if (git_tree_entry_bypath(&entry, tree, it.path.c_str()) == 0) {
          TreeEntryHandle owned(entry);
          it.tracked = true;
          TRY_ASSIGN(it.entries, head_entries(tree, entry, it.path));
          keep_skip_worktree(index_now, it);
        } else {
          git_error_clear();
        }
      }
      return it;
    }();
    if (!item.ok()) {
      failure_ = std::move(item).error();
      break;
    }
    items_.push_back(std::move(item).value());
    // A submodule's own checkout is not the discard's to move: its pointer comes back, and
    // the answer says what is left and what to run.
    for (const HeadEntry& e : items_.back().entries) {
      bool put_back = false;
      auto left = e.mode == GIT_FILEMODE_COMMIT ? submodule_left_as_is(r_, e.path, e.id, put_back) : std::nullopt;
      if (left && !left_alone_) left_alone_ = std::move(left);
      if (put_back) submodules_back_.push_back({items_.size() - 1, e.path, e.id});
    }
  }

  // Nothing the call does not name is lost to a checkout: what stands in a tracked path's
  // way must be one of the paths discarded (before the first refusal) or the path's own.
  std::size_t end = items_.size();
  if (workdir_) {
    OnDiskCache& look = look_;
    Named named;
    for (std::size_t i = 0; i < items_.size(); ++i) named.emplace(items_[i].path, i);
    for (std::size_t i = 0; i < end; ++i) {
      Item& it = items_[i];
      if (!it.tracked || it.leaves_disk()) continue;
      std::optional<std::string> blocker;
      if (look(it.full) == OnDisk::kFolder) {
        const std::size_t below = it.entries.size() == 1 && it.entries[0].path == it.path ? 0 : it.path.size() + 1;
        for (const auto& e : it.entries) {
          blocker = unnamed_in_the_way(*workdir_, e, below, named, it.relies_on, look);
          if (blocker) break;
        }
      } else {
        // A file or link at the path itself is the path's own change; its folders still count.
        HeadEntry self{it.path, {}, GIT_FILEMODE_BLOB};
        blocker = unnamed_in_the_way(*workdir_, self, 0, named, it.relies_on, look);
      }
      if (blocker) {
        failure_ = in_the_way(it.path, *blocker);
        end = i;
        break;
      }
    }
    // A path that relied on one after the end is refused in its turn, which moves the end.
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t i = 0; i < end && !moved; ++i)
        for (std::size_t at : items_[i].relies_on)
          if (at >= end) {
            failure_ = in_the_way(items_[i].path, items_[at].path);
            end = i;
            moved = true;
            break;
          }
    }
  }
  items_.resize(end);
  return Unit{};
}

Result<Unit, GitError> Discard::clear_the_way() {
  if (!workdir_) return Unit{};

  // Out of the way, in order: new paths go; what the checkout of a tracked path would
  // overwrite is set aside, by rename into a record of its own in the git folder, written
  // before anything moves (a kill at any moment leaves it for the next open to put back).
  // Nothing is opened on the way, so no special file can hold the call. The first that
  // fails ends the list there as a refusal would.
  std::vector<SetAside::Entry> entries;
  std::unordered_map<std::string, std::size_t> planned;
  OnDiskCache& look = look_;  // nothing has moved since the plan
  for (auto& it : items_)
    if (it.tracked && !it.leaves_disk()) plan_record(*workdir_, it, entries, planned, look);
  // The index's attribute files missing on disk, for the checkout to find them.
  if (!entries.empty()) {
    git_index* index = locked_->index();
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* e = git_index_get_byindex(index, i);
      if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || !is_attributes_file(e->path) ||
          look(*workdir_ + e->path) != OnDisk::kNothing)
        continue;
      auto at = plan_checkout_only(*workdir_, e->path, e->id, entries, planned, look);
      if (at.empty()) continue;
      attributes_.push_back(*e);
      checkout_only_.insert(checkout_only_.end(), at.begin(), at.end());
    }
  }
  if (!entries.empty()) {
    TRY_ASSIGN(SetAside begun, SetAside::begin(git_repository_path(r_), *workdir_, std::move(entries)));
    aside_.emplace(std::move(begun));
  }
  std::size_t end = items_.size();
  std::vector<bool> moved(aside_ ? aside_->entries().size() : 0, false);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    Item& it = items_[i];
    Result<Unit, GitError> done = Unit{};
    if (it.leaves_disk()) {
      continue;
    } else if (it.tracked) {
      for (std::size_t at : it.aside) {
        if (moved[at]) continue;
        done = aside_->move(at);
        if (!done.ok()) break;
        moved[at] = true;
      }
    } else if (on_disk(it.full) != OnDisk::kNothing && ::unlink(it.full.c_str()) != 0) {
      done = err(io_now());
    }
    if (!done.ok()) {
      failure_ = std::move(done).error();
      end = i;
      break;
    }
  }
  // A tracked path whose way was to be cleared by a path after that end keeps its change.
  for (std::size_t i = 0; i < end; ++i)
    for (std::size_t at : items_[i].relies_on)
      if (at >= end) items_[i].skipped = true;
  items_.resize(end);
  // What no path left to check out needs comes back.
  std::vector<bool> needed(moved.size(), false);
  for (const auto& it : items_)
    if (!it.skipped)
      for (std::size_t at : it.aside) needed[at] = true;
  for (std::size_t at = 0; at < moved.size(); ++at)
    if (moved[at] && !needed[at])
      if (auto back = aside_->put_back(at); !back.ok()) {
        failure_ = std::move(back).error();
        not_back_.push_back(at);
      }
  if (aside_) aside_->sync();
  return Unit{};
}

void Discard::undo(GitError why) {
  if (aside_) {
    if (auto back = aside_->roll_back(); !back.ok()) why = std::move(back).error();
    aside_.reset();
  }
  failure_ = std::move(why);
}

void Discard::check_out() {
  for (const auto& it : items_)
    if (it.tracked && !it.skipped)
      for (const auto& e : it.entries) wanted_.push_back(&e);
  if (wanted_.empty()) return;
  SetAside* aside = aside_ ? &*aside_ : nullptr;
  auto out = check_out_entries(r_, locked_->index(), workdir_, wanted_, attributes_, aside);
  if (aside_) aside_->sync_written();
  if (!out.ok()) {
    undo(std::move(out).error());
    wanted_.clear();
    return;
  }
  written_ = std::move(out).value();
  // A file the checkout left unwritten would be lost with what was set aside for it.
  if (workdir_)
    for (const HeadEntry* e : wanted_)
      if (e->mode != GIT_FILEMODE_COMMIT && on_disk(*workdir_ + e->path) == OnDisk::kNothing) {
        written_.reset();
        undo(GitError::Message{translate("error.discard.notWritten", {{"path", lossy_utf8(e->path)}})});
        wanted_.clear();
        return;
      }
  // The attribute files written for the checkout alone go again, their new folders after them.
  for (auto at = checkout_only_.rbegin(); at != checkout_only_.rend(); ++at) {
    const auto& e = aside_->entries()[*at];
    const std::string full = *workdir_ + e.path;
    if (e.kind == SetAside::Kind::kFolder)
      ::rmdir(full.c_str());
    else if (on_disk(full) == OnDisk::kOther)
      ::unlink(full.c_str());
  }
}

void Discard::write_index() {
  // The one change of the index: the new paths out, the restored files in as written.
  auto changed = [&]() -> Result<Unit, GitError> {
    git_index* index = locked_->index();
    const std::size_t before = git_index_entrycount(index);
    for (const auto& it : items_) {
      if (it.tracked) continue;
      if (git_index_remove_bypath(index, it.path.c_str()) < 0) git_error_clear();
    }
    bool reset = false;
    for (const auto& it : items_)
      for (const HeadEntry& e : it.skipping) {
        TRY_ASSIGN(const bool one, reset_skipping(index, e));
        reset = reset || one;
      }
    // Files git never saw: nothing of the index changed, and it is left as it is.
    if (!written_ && !reset && git_index_entrycount(index) == before) return Unit{};
    if (written_) {
      for (const HeadEntry* e : wanted_) {
        const git_index_entry* entry = git_index_get_bypath(written_.get(), e->path.c_str(), 0);
        if (!entry) continue;
        git_index_entry restored = *entry;
        // An entry that already held HEAD's version keeps its assume-unchanged mark, as git's
        // checkout keeps such an entry itself; one of a staged change gives way to a new one.
        const git_index_entry* now = git_index_get_bypath(index, e->path.c_str(), 0);
        if (now && (now->flags & GIT_INDEX_ENTRY_VALID) != 0 && now->mode == entry->mode &&
            git_oid_equal(&now->id, &entry->id))
          restored.flags |= GIT_INDEX_ENTRY_VALID;
        if (git_index_conflict_remove(index, e->path.c_str()) < 0) git_error_clear();
        TRY(check(git_index_add(index, &restored)));
      }
    }
    return locked_->write();
  }();
  // Leaving the index as it was only matters for the files restored (they come back as
  // they were) and the staged changes of skip-worktree entries undone: a new path's entry
  // that cannot be dropped changes nothing on disk.
  bool resets = false;
  for (const auto& it : items_) resets = resets || !it.skipping.empty();
  if (!changed.ok() && written_) {
    GitError why = failure_ ? std::move(*failure_) : std::move(changed).error();
    undo(std::move(why));
  } else if (!changed.ok() && resets && !failure_) {
    failure_ = std::move(changed).error();
  }
  if (!changed.ok()) git_error_clear();
}

void Discard::drop_record() {
  if (aside_) aside_->drop_all_but(not_back_);
}

}  // namespace

GitResult<Unit> DefaultGitEngine::discard_paths(Repository& repo, const Paths& paths) {
  if (paths.empty()) return Unit{};  // nothing to take the lock for
  FilterScope filters(repo, FilterRuns::kUserWrite);
  Discard call(repo);
  TRY(call.plan(paths));
  if (!call.has_work()) return call.answer();
  TRY(call.clear_the_way());
  pause_point("discard.set-aside");
  call.check_out();
  pause_point("discard.checked-out");
  call.write_index();
  pause_point("discard.index-written");
  call.drop_record();
  call.put_back_submodules();
  return call.answer();
}

}  // namespace tarnwick::git
