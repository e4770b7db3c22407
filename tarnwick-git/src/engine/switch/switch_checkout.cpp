#include "engine/switch/switch_checkout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "engine/foundation/libgit2_path_checks.h"
#include "engine/foundation/pause_point.h"
#include "engine/switch/switch_libgit2.h"
#include "engine/switch/switch_plan.h"
#include "engine/switch/switch_writes.h"
#include "engine/working_tree/sparse_checkout.h"
#include "engine/write_safety/index_lock.h"
#include "engine/write_safety/recovery.h"
#include "engine/write_safety/ref_update.h"
#include "engine/write_safety/set_aside.h"
#include "engine/write_safety/switch_record.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

// The paths a refusal names, quoted, the first ten of them.
std::string listed(const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 10;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) out += (i ? ", '" : "'") + lossy_utf8(paths[i]) + "'";
  if (paths.size() > kNamed) out += ", \xE2\x80\xA6";  // an ellipsis
  return out;
}

// A refusal for local changes in the way, in libgit2's words, which the page knows.
GitError in_the_way(std::size_t count) {
  const char* prevent = count == 1 ? " conflict prevents" : " conflicts prevent";
  return GitError::Git{GIT_ERROR_CHECKOUT, std::to_string(count) + prevent + " checkout"};
}

GitError undone(const std::string& label, const GitError& why) {
  return GitError::Message{
      translate("error.switch.undone", {{"target", lossy_utf8(label)}, {"error", error_text(why)}})};
}

// The folders the paths set aside leave empty go, as git removes them (the checkout makes
// again those the target has files in).
void remove_emptied_folders(const std::string& root, const std::vector<std::string>& dropped) {
  std::set<std::string, std::greater<>> folders;
  for (const auto& path : dropped)
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
      folders.insert(path.substr(0, slash));
  for (const auto& folder : folders) ::rmdir((root + folder).c_str());  // deepest first; a full one stays
}

}  // namespace

Result<Unit, GitError> switch_to(git_repository* repo, const SwitchTarget& target, const std::string& head_before) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return err(GitError::Message{translate("error.repo.bare")});
  const std::string root = workdir;
  // git's lock on the index from before anything on disk changes until the new index is in
  // place; held by another, nothing is done.
  TRY_ASSIGN(LockedIndex locked, take_index_for_write(repo));
  // git finds an index entry by its exact name whatever core.ignoreCase says; libgit2,
  // told to ignore case, takes README.md for Readme.md, so that a branch renaming one to
  // the other by case alone found the new name staged, or dropped it from the index with
  // the old one. The setting is not written to the index file: it ends with the call.
  TRY(check(git_index_set_caps(locked.index(), git_index_caps(locked.index()) & ~GIT_INDEX_CAPABILITY_IGNORE_CASE)));

  ObjectHandle baseline = head_peeled(repo, GIT_OBJECT_TREE);
  auto* from = reinterpret_cast<git_tree*>(baseline.get());
  git_object* target_raw = nullptr;
  TRY(check(git_object_peel(&target_raw, target.tree_ish, GIT_OBJECT_TREE)));
  ObjectHandle target_tree(target_raw);
  auto* to = reinterpret_cast<git_tree*>(target_tree.get());
  std::vector<std::string> off_disk;
  if (from) {
    TRY_ASSIGN(off_disk, off_disk_changes(repo, locked.index(), from, to));
  }
  const bool plain_links = symlinks_off(repo);
  TRY(refuse_checkout_in_git_folders(repo, from, to));

  // What the switch changes, looked at before anything is touched; the checkout looks at
  // those paths alone (the rest of the tree is the same on both sides).
  struct stat index_st;
  const char* index_path = git_index_path(locked.index());
  const bool index_read = index_path && ::stat(index_path, &index_st) == 0;
  TRY_ASSIGN(Plan plan, plan_switch(repo, root, from, to, off_disk, locked.index(), index_read ? &index_st : nullptr,
                                    plain_links));
  // Judged first, with nothing touched: a local change in the way refuses the switch here.
  // Where the looks at the paths found nothing in the way, no change can; libgit2's dry run
  // of the checkout judges the rest, and its conflicts count with the files the switch
  // could not prove clean itself.
  if (!plan.too_large.empty())
    return err(GitError::Message{translate(
        "error.switch.tooLarge",
        {{"paths", listed(plan.too_large)}, {"mib", std::to_string(Plan::kLargestProved >> 20)}})});
  std::set<std::string> conflicts(plan.unproven.begin(), plan.unproven.end());
  if (plain_links || !plan.nothing_in_the_way)
    TRY(judge_by_libgit2(repo, target.tree_ish, from, to, off_disk, plain_links, root, plan, conflicts));
  if (!conflicts.empty()) return err(in_the_way(conflicts.size()));
  // What libgit2 does not judge: the index. A staged state of a changed path that is
  // neither side's refuses the switch, with nothing touched.
  if (!plan.staged.empty())
    return err(GitError::Message{translate("error.switch.staged",
                                           {{"target", lossy_utf8(target.label)}, {"paths", listed(plan.staged)}})});
  // Nor what stands where the target needs a folder.
  if (!plan.blocked.empty()) {
    std::vector<std::string> folders, files;
    for (const auto& b : plan.blocked) {
      folders.push_back(b.folder);
      files.push_back(b.file);
    }
    return err(GitError::Message{translate(
        "error.switch.folderInTheWay",
        {{"target", lossy_utf8(target.label)}, {"files", listed(files)}, {"folders", listed(folders)}})});
  }

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  OdbHandle odb(raw_odb);
  const Filters filters = judge_filters(repo, locked.index(), root, plan);
  rebuild_instead(plan, repo, locked.index(), odb.get(), filters, index_read ? &index_st : nullptr);
  const std::vector<Direct> direct = direct_writes(repo, odb.get(), plan, filters);
  std::vector<std::string> for_libgit2;
  {
    std::set<std::string_view> ours;
    for (const Direct& d : direct) ours.insert(d.write->path);
    for (const auto& path : plan.changed)
      if (!ours.count(path)) for_libgit2.push_back(path);
  }
  StrArray libgit2_paths(std::move(for_libgit2));

  SwitchNote note;
  note.head_before = head_before;
  note.head_after = target.head_after;
  note.created = target.created;
  if (!target.created.empty()) note.created_id = git_oid_tostr_s(target.commit);
  // The record of what moves, and of the switch, before anything moves.
  TRY_ASSIGN(SetAside aside, SetAside::begin(git_repository_path(repo), root, std::move(plan.entries)));
  if (auto kept = aside.keep_note(SwitchNote::kName, note.encode()); !kept.ok()) {
    aside.drop();
    return err(std::move(kept).error());
  }
  pause_point("switch.recorded");
  bool branch_made = false;
  // Everything back as it was: the files, and the branch made for the target.
  auto undo = [&](const GitError& why) -> GitError {
    if (branch_made) remove_created_branch(repo, note);
    if (auto back = aside.roll_back_noted(odb.get(), repo); !back.ok()) return std::move(back).error();
    return undone(target.label, why);
  };

  for (std::size_t i = 0; i < aside.entries().size(); ++i)
    if (auto moved = aside.move(i); !moved.ok()) return err(undo(moved.error()));
  aside.sync();
  pause_point("switch.set-aside");
  std::vector<std::string> freed = plan.moved;
  freed.insert(freed.end(), plan.missing.begin(), plan.missing.end());
  remove_emptied_folders(root, freed);

  // The checkout writes every file anew (what stood there is set aside), never over
  // something: a file that appeared in its way since it was judged fails it. The new index
  // is written once, by the lock's write. The files the switch writes itself come after
  // libgit2's (whose filters may run programs), as new files too.
  Result<Unit, GitError> checked_out = Unit{};
  if (libgit2_paths.get()->count > 0) {
    auto started = checkout_by_libgit2(repo, target.tree_ish, from, to, off_disk, plain_links, root, freed,
                                       libgit2_paths, filters.judged, locked.index(), aside, checked_out);
    if (!started.ok()) return err(undo(started.error()));
  }
  if (checked_out.ok()) checked_out = write_direct(direct, odb.get(), root, aside, locked.index());
  aside.sync_written();
  if (!checked_out.ok()) {
    const std::vector<SetAside::Entry> entries = aside.entries();
    GitError why = undo(checked_out.error());
    // Undone, what stands where the switch was to create a file is another program's: it
    // appeared in the switch's way after the switch was judged.
    for (const auto& e : entries)
      if (e.kind == SetAside::Kind::kCreated && on_disk(root + e.path) == OnDisk::kOther)
        return err(undone(target.label,
                          GitError::Message{translate("error.switch.inTheWay", {{"path", lossy_utf8(e.path)}})}));
    return err(std::move(why));
  }
  pause_point("switch.checked-out");
  // The folders of the submodules the target adds, as git makes them.
  for (const auto& g : plan.gitlinks) {
    if (!g.make_folder) continue;
    std::error_code failed;
    std::filesystem::create_directories(root + g.path, failed);
    if (failed)
      return err(undo(GitError::Message{translate("error.switch.notWritten", {{"path", lossy_utf8(g.path)}})}));
  }
  // What the target has and the checkout left unwritten would be missing from the tree.
  for (const auto& e : aside.entries())
    if (e.kind != SetAside::Kind::kFolder && !e.id.empty() && on_disk(root + e.path) == OnDisk::kNothing)
      return err(undo(GitError::Message{translate("error.switch.notWritten", {{"path", lossy_utf8(e.path)}})}));

  // The index: the paths set aside that the target drops go (the checkout did not see
  // them), and what a sparse checkout leaves off the disk takes the target's version.
  git_index* index = locked.index();
  for (const auto& path : plan.dropped)
    if (git_index_remove(index, path.c_str(), 0) < 0) git_error_clear();
  for (const auto& path : off_disk)
    if (auto taken = take_from_tree(index, to, path, true); !taken.ok()) return err(undo(taken.error()));
  // The submodules' pointers, which nothing else moves: a commit made after the switch would
  // take the old one back.
  for (const auto& g : plan.gitlinks) {
    if (!g.id) {
      if (git_index_remove(index, g.path.c_str(), 0) < 0) git_error_clear();
      continue;
    }
    git_index_entry entry{};
    entry.path = g.path.c_str();
    entry.mode = GIT_FILEMODE_COMMIT;
    entry.id = *g.id;
    if (auto moved = check(git_index_add(index, &entry)); !moved.ok()) return err(undo(moved.error()));
  }
  // A skip-worktree bit git keeps on the target's entry.
  for (const auto& path : plan.skip_kept) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (!e || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
    git_index_entry copy = *e;
    copy.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
    if (auto kept = check(git_index_add(index, &copy)); !kept.ok()) return err(undo(kept.error()));
  }

  // The branch made for a remote-tracking one, tracking it.
  if (!target.created.empty()) {
    auto made = [&]() -> Result<Unit, GitError> {
      TRY_ASSIGN(RefUpdate branch, RefUpdate::lock(repo, target.created));
      const std::string message = "branch: Created from " + target.upstream;
      TRY(branch.prepare(note.created_id + "\n", nullptr, target.commit, &message));
      TRY(branch.commit());
      branch_made = true;
      const std::string section = "branch." + target.created.substr(std::string_view("refs/heads/").size());
      return edit_config(repo, [&](git_config* config) -> Result<Unit, GitError> {
        TRY(check(git_config_set_string(config, (section + ".remote").c_str(), target.upstream_remote.c_str())));
        return check(git_config_set_string(config, (section + ".merge").c_str(), target.upstream_merge.c_str()));
      });
    }();
    if (!made.ok()) return err(undo(made.error()));
    pause_point("switch.branch-made");
  }

  // HEAD's lock, for the moment HEAD moves: its new text and reflog line are ready before
  // the index takes its place, and HEAD takes its text right after.
  auto head = RefUpdate::lock(repo, "HEAD");
  if (!head.ok()) return err(undo(head.error()));
  if (head->before().value_or("") != head_before)
    return err(undo(GitError::Message{translate("error.switch.headChanged", {})}));
  ObjectHandle old_commit = head_peeled(repo, GIT_OBJECT_COMMIT);
  const git_oid* old_id = old_commit ? git_object_id(old_commit.get()) : nullptr;
  if (auto ready = head->prepare(target.head_after, old_id, target.commit, &target.reflog); !ready.ok())
    return err(undo(ready.error()));
  auto written = locked.write(
      [&](const std::string& checksum) {
        pause_point("switch.new-index-beside");
        note.index = checksum;
        auto kept = aside.keep_note(SwitchNote::kName, note.encode());
        if (kept.ok()) pause_point("switch.index-noted");
        return kept;
      },
      [&]() {
        pause_point("switch.index-in-place");
        auto moved = head->commit();
        if (moved.ok()) pause_point("switch.head-moved");  // the index lock still held
        return moved;
      });
  if (!written.ok()) {
    aside.drop_note(SwitchNote::kName);
    return err(undo(written.error()));
  }
  pause_point("switch.done");  // the record not yet gone
  // Done: what was set aside goes, and so does the folder of a submodule the target does
  // not have, where it is empty (git leaves a full one, as untracked files).
  aside.drop();
  for (const auto& g : plan.gitlinks)
    if (!g.id) ::rmdir((root + g.path).c_str());
  return Unit{};
}

}  // namespace tarnwick::git
