#include "engine/switch/switch_plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/foundation/repo_config.h"
#include "engine/switch/switch_judgement.h"
#include "tarnwick/base/files.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

// What stands at the working tree's paths as git's switch looks at them: nothing at a path
// one of whose folders is no folder on disk (a link, a file), never what a link leads to. A
// committed link the target makes a folder of is the switch's to replace; what lies where
// it leads (the git folder itself, another repository's) is never set aside, judged or
// written through it.
class TreeLooks {
 public:
  explicit TreeLooks(const std::string& root) : root_(root) {}

  // lstat of the path when each of its folders is a folder; -1 otherwise, with errno
  // ENOENT for a folder that is missing and ENOTDIR for anything else in a folder's place.
  int lstat(const std::string& path, struct stat& st) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const int e = folder_errno(path.substr(0, slash));
      if (e != 0) {
        errno = e;
        return -1;
      }
    }
    return ::lstat((root_ + path).c_str(), &st);
  }

  OnDisk at(const std::string& path) {
    struct stat st;
    if (lstat(path, st) != 0) return OnDisk::kNothing;
    return S_ISDIR(st.st_mode) ? OnDisk::kFolder : OnDisk::kOther;
  }

 private:
  // 0 when `folder` and each folder above it is a folder, else the errno of lstat above; each
  // folder looked at once.
  int folder_errno(const std::string& folder) {
    if (const auto found = folders_.find(folder); found != folders_.end()) return found->second;
    const std::size_t slash = folder.rfind('/');
    int e = slash != std::string::npos && slash > 0 ? folder_errno(folder.substr(0, slash)) : 0;
    if (e == 0) {
      struct stat st;
      if (::lstat((root_ + folder).c_str(), &st) != 0)
        e = errno == ENOENT ? ENOENT : ENOTDIR;
      else if (!S_ISDIR(st.st_mode))
        e = ENOTDIR;
    }
    folders_.emplace(folder, e);
    return e;
  }

  const std::string& root_;
  std::unordered_map<std::string, int> folders_;
};

// Whether `index` holds an entry below the folder `path`.
bool index_holds_below(git_index* index, const std::string& path) {
  std::size_t at = 0;
  if (git_index_find_prefix(&at, index, (path + "/").c_str()) == 0) return true;
  git_error_clear();
  return false;
}

}  // namespace

GitResult<Unit> take_from_tree(git_index* index, git_tree* tree, const std::string& path, bool skip_worktree) {
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) < 0) {
    git_error_clear();
    if (git_index_remove(index, path.c_str(), 0) < 0) git_error_clear();  // not there: nothing to remove
    return Unit{};
  }
  TreeEntryHandle entry(raw_entry);
  if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return Unit{};
  git_index_entry e{};
  e.path = path.c_str();
  e.mode = git_tree_entry_filemode(entry.get());
  git_oid_cpy(&e.id, git_tree_entry_id(entry.get()));
  TRY(check(git_index_add(index, &e)));
  if (skip_worktree) {
    // The bit is set on the index's own entry: git_index_add keeps only the extended flags
    // it knows of.
    const git_index_entry* added = git_index_get_bypath(index, path.c_str(), 0);
    if (!added) return err(GitError::Git{GIT_ERROR_INDEX, "the index lost the entry of '" + path + "'"});
    git_index_entry copy = *added;
    copy.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
    TRY(check(git_index_add(index, &copy)));
  }
  return Unit{};
}

bool symlinks_off(git_repository* repo) { return !RepoConfig::as_libgit2_reads(repo).flag("core.symlinks", true); }
                  GitResult<Plan> plan_switch(git_repository* repo, const std::string& root, git_tree* from,
                  git_tree* to, const std::vector<std::string>& off_disk, git_index* index, const struct stat* index_st,
                  bool plain_links) {
  git_diff_options opts;
  TRY(check(git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION)));
  // A path that is a link on one side and a file on the other is one path, not a removal
  // and an addition: judged as two, the addition would meet the index's entry of the other
  // kind, and refuse the switch as a staged change.
  opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw_diff = nullptr;
  TRY(check(git_diff_tree_to_tree(&raw_diff, repo, from, to, &opts)));
  DiffHandle diff(raw_diff);
  const std::set<std::string, std::less<>> left_off(off_disk.begin(), off_disk.end());
  // As libgit2 reads it, whose dry run judges the same files by the same setting.
  const bool file_mode = RepoConfig::as_libgit2_reads(repo).flag("core.fileMode", true);
  Plan plan;
  TreeLooks looks(root);
  const bool any_conflict = git_index_has_conflicts(index);
  plan.nothing_in_the_way = index_st && off_disk.empty() && !any_conflict;
  std::unordered_map<std::string, std::size_t> planned;
  std::set<std::string, std::less<>> aside;
  auto add = [&](SetAside::Kind kind, const std::string& path, const git_oid* id) {
    if (!planned.emplace(path, plan.entries.size()).second) return;
    plan.entries.push_back({kind, path, id ? oid_hex(&*id) : std::string()});
  };
  // The files first: a folder is planned only where nothing of its own stands. A folder
  // of a submodule the target adds is one too.
  struct Created {
    std::string path;
    const git_oid* id;  // none: the folder of a submodule
  };
  std::vector<Created> created;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    bool had = d->status != GIT_DELTA_ADDED, has = d->status != GIT_DELTA_DELETED;
    const std::string path = has ? d->new_file.path : d->old_file.path;
    const bool gitlink_had = had && d->old_file.mode == GIT_FILEMODE_COMMIT;
    const bool gitlink_has = has && d->new_file.mode == GIT_FILEMODE_COMMIT;
    if (gitlink_had != gitlink_has && had && has) {
      // A submodule on one side, a file on the other: the file's side alone is judged, as
      // before type changes were told, so the submodule's entry in the index refuses the
      // switch unless the target's is staged already.
      if (gitlink_had) had = false;
      else has = false;
    }
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    const bool libgit2s = any_conflict && conflicted(index, path);
    if ((gitlink_had && had) || (gitlink_has && has)) {
      // A submodule's pointer moves in the index as git's switch moves it, judged as any
      // other entry; its folder's content is never in the way, initialised or not.
      if (libgit2s || left_off.count(path)) continue;
      if (!same_entry(e, had, d->old_file)) {
        if (!same_entry(e, has, d->new_file)) plan.staged.push_back(path);
        continue;
      }
      plan.gitlinks.push_back({path, has ? std::optional<git_oid>(d->new_file.id) : std::nullopt});
      if (!had) {
        switch (looks.at(path)) {
          case OnDisk::kNothing:
            created.push_back({path, nullptr});
            plan.gitlinks.back().make_folder = true;
            break;
          case OnDisk::kFolder: break;
          case OnDisk::kOther: plan.unproven.push_back(path); break;  // git refuses to overwrite it
        }
      }
      continue;
    }
    // The index judged as git's switch judges it: an entry like the old tree's takes the
    // target's; one like the target's stays as it is, and so does the file on disk, whatever
    // it holds (the path is left out of the switch); any other refuses the switch. A
    // conflicted path is libgit2's to judge.
    if (!libgit2s && !same_entry(e, had, d->old_file)) {
      if (same_entry(e, has, d->new_file)) {
        // A path removed from the index that the target removes too: what stands on disk
        // there is untracked, and git refuses to remove it (an ignored file stays, as it
        // stays with git).
        if (!e && !has && !left_off.count(path) && looks.at(path) == OnDisk::kOther && !ignored(repo, path))
          plan.unproven.push_back(path);
        continue;
      }
      plan.staged.push_back(path);  // still judged by libgit2 too, whose refusal comes first
    }
    plan.changed.push_back(path);
    if (left_off.count(path)) continue;
    const git_oid* id = has ? &d->new_file.id : nullptr;
    struct stat st;
    const int looked = looks.lstat(path, st);
    const bool gone = looked != 0 && errno == ENOENT;
    const OnDisk there = looked != 0 ? OnDisk::kNothing : S_ISDIR(st.st_mode) ? OnDisk::kFolder : OnDisk::kOther;
    // A file the index holds as the old tree has it is the switch's to replace or remove
    // only once it is proved clean: by its stat data, as git trusts them, else by its content.
    const bool index_as_old = !libgit2s && had && e && same_entry(e, had, d->old_file);
    if (index_as_old) {
      if (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) plan.skip_kept.push_back(path);
      if (there == OnDisk::kOther && !(index_st && clean_by_stat(*e, st, *index_st))) {
        if (S_ISREG(st.st_mode) && st.st_size > Plan::kLargestProved)
          plan.too_large.push_back(path);
        else if (!clean_by_content(repo, root, path, *e, st, plain_links, file_mode))
          plan.unproven.push_back(path);
      }
      if (there == OnDisk::kNothing) {
        if (!gone) plan.unproven.push_back(path);  // a file of the user's stands above it
        plan.missing.push_back(path);
        if (!has) plan.dropped.push_back(path);
      }
    }
    if (plan.nothing_in_the_way) {
      if (had)
        plan.nothing_in_the_way = there == OnDisk::kOther && e && d->old_file.mode == e->mode &&
                                  git_oid_equal(&e->id, &d->old_file.id) && clean_by_stat(*e, st, *index_st);
      else
        plan.nothing_in_the_way = there == OnDisk::kNothing && !e && !index_holds_below(index, path);
    }
    switch (there) {
      case OnDisk::kOther:
        if (had && S_ISREG(st.st_mode) && planned.count(path) == 0)
          plan.regular.push_back({plan.entries.size(), st, d->old_file.id});
        add(SetAside::Kind::kAside, path, id);
        aside.insert(path);
        plan.moved.push_back(path);
        if (!has) plan.dropped.push_back(path);
        if (has) plan.free.push_back({path, *id, static_cast<git_filemode_t>(d->new_file.mode)});
        break;
      case OnDisk::kFolder:
        // A folder where the target has a file: what it holds is the target's to remove
        // (or the checkout refuses), and the checkout writes the file in its place.
        if (has) add(SetAside::Kind::kCreated, path, id);
        break;
      case OnDisk::kNothing:
        if (has) {
          created.push_back({path, id});
          plan.free.push_back({path, *id, static_cast<git_filemode_t>(d->new_file.mode)});
        }
        break;
    }
  }
  std::set<std::string, std::less<>> folders_on_disk;  // folders lstat found as folders, and those above them
  std::set<std::string, std::less<>> blocked;
  for (const auto& [path, id] : created) {
    std::vector<std::string> folders;
    bool found = false;   // a folder of its way that stands on disk
    bool looked = false;  // every folder above is looked at
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      const std::string folder = path.substr(0, slash);
      const bool aside_here = aside.count(folder) != 0;
      // A file of the index at one of its folders, but one the switch replaces itself, is
      // in its way; so is a file on disk there.
      if (plan.nothing_in_the_way && !aside_here && git_index_get_bypath(index, folder.c_str(), 0))
        plan.nothing_in_the_way = false;
      if (looked) continue;
      if (folders_on_disk.count(folder)) {
        found = looked = true;
        continue;
      }
      const OnDisk there = looks.at(folder);
      if (!found && (there == OnDisk::kNothing || aside_here)) {
        folders.push_back(folder);
        continue;
      }
      found = true;
      if (there == OnDisk::kFolder) {
        folders_on_disk.insert(folder);
        continue;
      }
      if (there == OnDisk::kNothing || aside_here) continue;  // a file the switch sets aside itself
      // A file, a link (to a folder too, at any depth) or another non-folder of the user's
      // where the target needs a folder: git refuses the switch. libgit2's judgement lets it
      // by, and the write below it would fail, or follow the link.
      plan.nothing_in_the_way = false;
      if (blocked.insert(folder).second) plan.blocked.push_back({folder, path});
      looked = true;
    }
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) add(SetAside::Kind::kFolder, *f, nullptr);
    add(id ? SetAside::Kind::kCreated : SetAside::Kind::kFolder, path, id);
  }
  return plan;
}

}  // namespace tarnwick::git
