#include "engine/switch_checkout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/blob_stream.h"
#include "engine/index_lock.h"
#include "engine/ref_update.h"
#include "engine/repo_config.h"
#include "engine/set_aside.h"
#include "engine/sparse_checkout.h"
#include "engine/switch_record.h"
#include "engine/validate.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"
#include "tarnwick/git/engine.h"

namespace tarnwick::git {
namespace {

// Sets or removes the entry the tree has at `path`, in the index or in its changed copy.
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

// Whether links are written as plain files holding their target (core.symlinks false).
// As libgit2 reads it, which checks the links out by the same setting.
bool symlinks_off(git_repository* repo) { return !RepoConfig::as_libgit2_reads(repo).flag("core.symlinks", true); }

// Whether the index entry `e` vouches for the file lstat found as `st` by its stat data, as
// git's status trusts it, and not racily (the file was written before the index was, whose
// lstat data is `index_st`): its size, inode, times and executable bit are the entry's.
bool clean_by_stat(const git_index_entry& e, const struct stat& st, const struct stat& index_st) {
  if (!S_ISREG(st.st_mode) || (e.flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)))
    return false;
  const bool executable = (st.st_mode & S_IXUSR) != 0;
  if (e.mode != (executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB)) return false;
  if (e.file_size != static_cast<std::uint32_t>(st.st_size) || e.ino != static_cast<std::uint32_t>(st.st_ino) ||
      e.mtime.seconds != static_cast<std::int32_t>(st.st_mtim.tv_sec) ||
      e.mtime.nanoseconds != static_cast<std::uint32_t>(st.st_mtim.tv_nsec) ||
      e.ctime.seconds != static_cast<std::int32_t>(st.st_ctim.tv_sec) ||
      e.ctime.nanoseconds != static_cast<std::uint32_t>(st.st_ctim.tv_nsec))
    return false;
  return e.mtime.seconds < index_st.st_mtim.tv_sec ||
         (e.mtime.seconds == index_st.st_mtim.tv_sec && static_cast<long>(e.mtime.nanoseconds) < index_st.st_mtim.tv_nsec);
}

// Whether the file lstat found as `st` at `path` holds what the index entry `e` names,
// judged by its content as git judges a file whose stat data it does not trust. The file
// must be of the entry's kind, with its executable bit where core.fileMode counts it. A
// regular file is hashed as an add would store it, through its filters; a link by its
// target, or by its bytes where links are plain files. The file must not change while it
// is read. Anything that cannot be read or told is not clean.
bool clean_by_content(git_repository* repo, const std::string& root, const std::string& path,
                      const git_index_entry& e, const struct stat& st, bool plain_links, bool file_mode) {
  if (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return false;
  const std::string full = root + path;
  git_oid id{};
  if (e.mode == GIT_FILEMODE_LINK) {
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
      if (git_odb_hash(&id, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
      }
    } else if (S_ISREG(st.st_mode) && plain_links) {
      if (git_odb_hashfile(&id, full.c_str(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
      }
    } else {
      return false;
    }
  } else if (e.mode == GIT_FILEMODE_BLOB || e.mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
    if (!S_ISREG(st.st_mode)) return false;
    if (file_mode && ((st.st_mode & S_IXUSR) != 0) != (e.mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
    git_filter_list* raw_filters = nullptr;
    if (git_filter_list_load(&raw_filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) <
        0) {
      git_error_clear();
      return false;
    }
    FilterListHandle filters(raw_filters);
    if (!raw_filters) {
      if (git_odb_hashfile(&id, full.c_str(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
      }
    } else {
      BufGuard cleaned;
      if (git_filter_list_apply_to_file(&cleaned.buf, raw_filters, repo, path.c_str()) < 0 ||
          git_odb_hash(&id, cleaned.buf.ptr, cleaned.buf.size, GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
      }
    }
  } else {
    return false;
  }
  struct stat after;
  if (::lstat(full.c_str(), &after) != 0 || after.st_ino != st.st_ino || after.st_size != st.st_size ||
      after.st_mtim.tv_sec != st.st_mtim.tv_sec || after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
      after.st_ctim.tv_sec != st.st_ctim.tv_sec || after.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
    return false;  // written while it was read
  return git_oid_equal(&id, &e.id);
}

// Whether the ignore rules take `path` for ignored; a rule that cannot be read answers no.
bool ignored(git_repository* repo, const std::string& path) {
  int out = 0;
  if (git_ignore_path_is_ignored(&out, repo, path.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  return out == 1;
}

// Whether `index` holds an entry below the folder `path`.
bool index_holds_below(git_index* index, const std::string& path) {
  std::size_t at = 0;
  if (git_index_find_prefix(&at, index, (path + "/").c_str()) == 0) return true;
  git_error_clear();
  return false;
}

// What the switch changes on disk, as entries of its record: each file, link or special file
// at a path the target changes or removes is set aside; each path the target writes where
// nothing stands is created, with the folders it needs.
struct Plan {
  struct Write {
    std::string path;
    git_oid id;
    git_filemode_t mode;
  };
  std::vector<SetAside::Entry> entries;
  std::vector<std::string> moved;    // the paths set aside, which the checkout then finds free
  std::vector<std::string> dropped;  // of those, the ones the target does not have
  std::vector<std::string> changed;  // every path the target changes, the checkout's only ones
  std::vector<Write> free;           // the files the target has where nothing will stand
  // The regular files among those set aside, as lstat found them, with what the old tree has there.
  struct Moved {
    std::size_t entry;
    struct stat st;
    git_oid old_id;
  };
  std::vector<Moved> regular;
  // Whether the looks at the changed paths show nothing of the user's in the way: every file
  // the switch replaces or removes clean by its index entry, which names the old tree's
  // object, and nothing on disk or in the index where it writes a new file or its folders.
  // libgit2's safe checkout then finds no conflict; otherwise it judges.
  bool nothing_in_the_way = true;
  // The paths whose staged state is neither the old tree's nor the target's, which git's
  // switch refuses for (libgit2 compares the target with the working tree alone, and would
  // overwrite the staged entry where the file on disk is missing or the old one).
  std::vector<std::string> staged;
  // Each non-folder standing on disk where the target needs a folder, which the switch does
  // not set aside itself, with the first file the target has below it.
  struct Blocked {
    std::string folder;
    std::string file;
  };
  std::vector<Blocked> blocked;
  // The files in the way whose local change the switch cannot prove clean: their stat data
  // does not vouch for them and their content is not the index's (git's switch refuses
  // them, where libgit2 may trust a file by its size and modification time alone). With
  // them, any untracked file where the target removes a file of the old tree.
  std::vector<std::string> unproven;
  // The paths whose file is already gone from the disk, the index holding them as the old
  // tree does: git's switch writes the target's file there, or drops the entry. libgit2
  // would count each as a conflict, so it finds them free as it finds the paths set aside.
  std::vector<std::string> missing;
  // The submodules' pointers the switch moves in the index (libgit2 does not), each to the
  // target's commit, or out of the index where the target has none; the folder of one the
  // target adds is made where nothing stands (a kFolder entry of the record).
  struct Gitlink {
    std::string path;
    std::optional<git_oid> id;
    bool make_folder = false;
  };
  std::vector<Gitlink> gitlinks;
  // The paths whose skip-worktree bit stays on the target's entry, as git keeps it.
  std::vector<std::string> skip_kept;
};

// Whether the index's stage-0 entry `e` (none: the path is not staged) is the entry a tree
// has at the path, as git compares them: both missing, or the same object and mode.
bool same_entry(const git_index_entry* e, bool in_tree, const git_diff_file& file) {
  if (!e || !in_tree) return !e && !in_tree;
  return e->mode == file.mode && git_oid_equal(&e->id, &file.id);
}

// Whether the index holds a conflict at `path` (an entry of stage 1, 2 or 3).
bool conflicted(git_index* index, const std::string& path) {
  for (int stage = 1; stage <= 3; ++stage)
    if (git_index_get_bypath(index, path.c_str(), stage)) return true;
  return false;
}

GitResult<Plan> plan_switch(git_repository* repo, const std::string& root, git_tree* from, git_tree* to,
                            const std::vector<std::string>& off_disk, git_index* index, const struct stat* index_st,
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
  const bool file_mode = RepoConfig::as_git_reads(repo).flag("core.fileMode", true);
  Plan plan;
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
        switch (on_disk(root + path)) {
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
        if (!e && !has && !left_off.count(path) && on_disk(root + path) == OnDisk::kOther && !ignored(repo, path))
          plan.unproven.push_back(path);
        continue;
      }
      plan.staged.push_back(path);  // still judged by libgit2 too, whose refusal comes first
    }
    plan.changed.push_back(path);
    if (left_off.count(path)) continue;
    const git_oid* id = has ? &d->new_file.id : nullptr;
    struct stat st;
    const int looked = ::lstat((root + path).c_str(), &st);
    const bool gone = looked != 0 && errno == ENOENT;
    const OnDisk there = looked != 0 ? OnDisk::kNothing : S_ISDIR(st.st_mode) ? OnDisk::kFolder : OnDisk::kOther;
    // A file the index holds as the old tree has it is the switch's to replace or remove
    // only once it is proved clean: by its stat data, as git trusts them, else by its content.
    const bool index_as_old = !libgit2s && had && e && same_entry(e, had, d->old_file);
    if (index_as_old) {
      if (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) plan.skip_kept.push_back(path);
      if (there == OnDisk::kOther && !(index_st && clean_by_stat(*e, st, *index_st)) &&
          !clean_by_content(repo, root, path, *e, st, plain_links, file_mode))
        plan.unproven.push_back(path);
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
      const OnDisk there = on_disk(root + folder);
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

// The working tree as libgit2 is to find it: `from`'s entries and the paths a sparse
// checkout leaves off the disk in the target's state already, less the paths in `free`,
// which it then takes for new and writes. With `judging`, for the dry run that judges the
// switch (`free` then holds the files already gone): where links are written as plain
// files (core.symlinks false), each link of `from` standing on disk as such a file is
// counted as that file, which git takes for the link (libgit2 would count it as a local
// change). Without, for the checkout once the paths in the way are set aside.
GitResult<IndexHandle> expected_tree(git_repository* repo, git_tree* from, git_tree* to,
                                     const std::vector<std::string>& off_disk, bool plain_links,
                                     const std::string& root, const std::vector<std::string>& free, bool judging) {
  git_index* raw = nullptr;
  TRY(check(git_index_new(&raw)));
  IndexHandle index(raw);
  if (from) TRY(check(git_index_read_tree(raw, from)));
  for (const auto& path : off_disk) TRY(take_from_tree(raw, to, path, false));
  if (plain_links && judging) {
    std::vector<git_index_entry> links;
    for (std::size_t i = 0; i < git_index_entrycount(raw); ++i) {
      const git_index_entry* e = git_index_get_byindex(raw, i);
      struct stat st;
      if (e && e->mode == GIT_FILEMODE_LINK && ::lstat((root + e->path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        links.push_back(*e);
    }
    std::vector<std::string> paths;
    for (const auto& e : links) paths.emplace_back(e.path);
    for (std::size_t i = 0; i < links.size(); ++i) {
      links[i].path = paths[i].c_str();
      links[i].mode = GIT_FILEMODE_BLOB;
      TRY(check(git_index_add(raw, &links[i])));
    }
  }
  for (const auto& path : free)
    if (git_index_remove(raw, path.c_str(), 0) < 0) git_error_clear();
  return index;
}

// Whether the switch can tell which of its files no filter changes: not when it changes an
// attribute file (which attributes apply then depends on the order of the writes); and
// whether none can apply to any of its paths, so that no file needs its own look-up.
struct Filters {
  bool judged = false;      // false: every file is taken as filtered (an attribute file changes)
  bool unfiltered = false;  // no filter can apply to any path of the switch
};
Filters judge_filters(git_repository* repo, git_index* index, const std::string& root, const Plan& plan) {
  for (const auto& path : plan.changed)
    if (is_attributes_file(path)) return {};
  std::vector<std::string_view> paths(plan.changed.begin(), plan.changed.end());
  return {true, no_filter_can_apply(repo, index, root, paths)};
}

// The files set aside that need not move: files whose bytes the object store holds exactly,
// which the record notes by object id and permissions instead (see set_aside.h). That is a
// regular file of one link that no filter changes, clean by its index entry's stat data (as
// git's status trusts it, and not racily: written before the index was) and holding the old
// tree's or the target's object, which the object store has. Anything else moves.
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
    if (!git_oid_equal(&e->id, &m.old_id) && !(!entry.id.empty() && git_oid_equal(&e->id, &new_id))) continue;
    if (!direct_size(repo, odb, entry.path, e->id, static_cast<git_filemode_t>(e->mode), filters.unfiltered)) continue;
    entry.kind = SetAside::Kind::kRebuilt;
    entry.old_id = oid_hex(&e->id);
    entry.old_perms = st.st_mode & 07777;
  }
}

// The files the switch writes itself, straight from the object store: regular files that no
// filter changes, where nothing will stand once the paths in the way are set aside. libgit2's
// checkout, which writes the rest (filtered files, links, what a folder stands in the way
// of), looks up each file's attributes three times, each look-up resolving the file's whole
// path link by link, and walks every folder that holds a file it writes. When the switch
// changes an attribute file, libgit2 writes everything.
struct Direct {
  const Plan::Write* write;
  std::size_t size;
};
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
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      if (libgit2s.count(path.substr(0, slash))) return true;
    return false;
  };
  for (const auto& w : plan.free)
    if (!below_libgit2s(w.path))
      if (auto size = direct_size(repo, odb, w.path, w.id, w.mode, unfiltered)) out.push_back({&w, *size});
  return out;
}

// An index of the attribute files of `tree` alone. git reads a checkout's attributes from the
// index it checks out; libgit2 reads them from the repository's index, which is the old one
// until the switch is done. A switch that changes an attribute file lends libgit2 this one
// for its checkout, and takes what the checkout writes into its own index afterwards.
GitResult<IndexHandle> attributes_index(git_tree* tree) {
  git_index* raw = nullptr;
  TRY(check(git_index_new(&raw)));
  IndexHandle index(raw);
  struct Walk {
    git_index* index;
    int error = 0;
  } walk{raw};
  auto visit = [](const char* root, const git_tree_entry* e, void* payload) -> int {
    auto* w = static_cast<Walk*>(payload);
    if (git_tree_entry_type(e) != GIT_OBJECT_BLOB || std::string_view(git_tree_entry_name(e)) != ".gitattributes")
      return 0;
    const std::string path = std::string(root) + git_tree_entry_name(e);
    git_index_entry entry{};
    entry.path = path.c_str();
    entry.mode = git_tree_entry_filemode(e);
    git_oid_cpy(&entry.id, git_tree_entry_id(e));
    w->error = git_index_add(w->index, &entry);
    return w->error < 0 ? -1 : 0;
  };
  if (git_tree_walk(tree, GIT_TREEWALK_PRE, visit, &walk) < 0) return err(last_git_error());
  return index;
}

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
  return GitError::Git{GIT_ERROR_CHECKOUT, std::to_string(count) +
                                               (count == 1 ? " conflict prevents" : " conflicts prevent") + " checkout"};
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
  TRY_ASSIGN(LockedIndex locked, LockedIndex::take(repo));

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
  std::set<std::string> conflicts(plan.unproven.begin(), plan.unproven.end());
  if (plain_links || !plan.nothing_in_the_way) {
    StrArray changed(plan.changed);
    TRY_ASSIGN(IndexHandle expected, expected_tree(repo, from, to, off_disk, plain_links, root, plan.missing, true));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy =
        GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_WRITE_INDEX | GIT_CHECKOUT_DRY_RUN | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.baseline_index = expected.get();
    options.paths = *changed.get();
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = [](git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                           const git_diff_file*, void* payload) {
      if (path) static_cast<std::set<std::string>*>(payload)->insert(path);
      return 0;
    };
    options.notify_payload = &conflicts;
    if (const int judged = git_checkout_tree(repo, target.tree_ish, &options); judged < 0) {
      GitError why = last_git_error();
      if (judged != GIT_ECONFLICT || conflicts.empty()) return err(std::move(why));
    }
  }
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
  bool branch_made = false;
  // Everything back as it was: the files, and the branch made for the target.
  auto undo = [&](const GitError& why) -> GitError {
    if (branch_made) remove_created_branch(repo, note);
    if (auto back = aside.roll_back_noted(odb.get()); !back.ok()) return std::move(back).error();
    return undone(target.label, why);
  };

  for (std::size_t i = 0; i < aside.entries().size(); ++i)
    if (auto moved = aside.move(i); !moved.ok()) return err(undo(moved.error()));
  aside.sync();
  std::vector<std::string> freed = plan.moved;
  freed.insert(freed.end(), plan.missing.begin(), plan.missing.end());
  remove_emptied_folders(root, freed);

  // The checkout writes every file anew (what stood there is set aside), never over
  // something: a file that appeared in its way since it was judged fails it. The new index
  // is written once, by the lock's write. The files the switch writes itself come after
  // libgit2's (whose filters may run programs), as new files too.
  Result<Unit, GitError> checked_out = Unit{};
  if (libgit2_paths.get()->count > 0) {
    auto expected = expected_tree(repo, from, to, off_disk, plain_links, root, freed, false);
    if (!expected.ok()) return err(undo(expected.error()));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_WRITE_INDEX | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.baseline_index = expected->get();
    options.paths = *libgit2_paths.get();
    options.file_open_flags = O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC;
    options.progress_cb = [](const char* path, std::size_t, std::size_t, void* payload) {
      if (path) static_cast<SetAside*>(payload)->note_written(path);
    };
    options.progress_payload = &aside;
    if (filters.judged) {
      checked_out = check(git_checkout_tree(repo, target.tree_ish, &options));
    } else {
      auto lent = attributes_index(to);
      if (!lent.ok()) return err(undo(lent.error()));
      {
        IndexSwap swap(repo, locked.index());
        checked_out = swap.set(lent->get());
        options.checkout_strategy |= GIT_CHECKOUT_NO_REFRESH;  // the lent index is in memory alone
        if (checked_out.ok()) checked_out = check(git_checkout_tree(repo, target.tree_ish, &options));
      }
      // What it wrote, into the index; what the target has not, out of it.
      for (std::size_t i = 0; i < libgit2_paths.items().size() && checked_out.ok(); ++i) {
        const std::string& path = libgit2_paths.items()[i];
        if (const git_index_entry* e = git_index_get_bypath(lent->get(), path.c_str(), 0)) {
          checked_out = check(git_index_add(locked.index(), e));
        } else {
          git_tree_entry* raw_entry = nullptr;
          if (git_tree_entry_bypath(&raw_entry, to, path.c_str()) == 0) {
            git_tree_entry_free(raw_entry);
          } else {
            git_error_clear();
            if (git_index_remove(locked.index(), path.c_str(), 0) < 0) git_error_clear();
          }
        }
      }
    }
  }
  for (std::size_t i = 0; i < direct.size() && checked_out.ok(); ++i) {
    const Plan::Write& w = *direct[i].write;
    auto st = write_blob(odb.get(), root, w.path, w.id, w.mode, direct[i].size);
    if (!st.ok()) {
      checked_out = err(std::move(st).error());
      break;
    }
    aside.note_written(w.path, *st);
    const git_index_entry entry = index_entry_of(w.path, w.id, w.mode, *st);
    checked_out = check(git_index_add(locked.index(), &entry));
  }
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
        note.index = checksum;
        return aside.keep_note(SwitchNote::kName, note.encode());
      },
      [&]() { return head->commit(); });
  if (!written.ok()) {
    aside.drop_note(SwitchNote::kName);
    return err(undo(written.error()));
  }
  // Done: what was set aside goes, and so does the folder of a submodule the target does
  // not have, where it is empty (git leaves a full one, as untracked files).
  aside.drop();
  for (const auto& g : plan.gitlinks)
    if (!g.id) ::rmdir((root + g.path).c_str());
  return Unit{};
}

}  // namespace tarnwick::git
