// Discarding working-tree changes: a tracked path comes back as HEAD has it, a new path
// goes from the index and the disk. One call costs one checkout for all its tracked paths
// and one read of the index, however many paths it names, and one write of it when it
// changes (a new file git never saw leaves it as it is): everything a path needs is checked
// first, in the order given, and the first refused path ends the call with the paths before
// it discarded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <git2/sys/repository.h>

#include "engine/filters/blob_stream.h"
#include "engine/filters/filter_drivers.h"
#include "engine/foundation/libgit2.h"
#include "engine/foundation/libgit2_path_checks.h"
#include "engine/working_tree/submodule_state.h"
#include "engine/write_safety/index_lock.h"
#include "engine/foundation/pause_point.h"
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

// The same, each path looked at once: the checks and the plan of a call, made before
// anything of it moves, ask about the same paths and folders again and again.
class OnDiskCache {
 public:
  OnDisk operator()(const std::string& full) {
    auto [at, fresh] = seen_.try_emplace(full, OnDisk::kNothing);
    if (fresh) at->second = on_disk(full);
    return at->second;
  }

 private:
  std::unordered_map<std::string, OnDisk> seen_;
};

// One entry of HEAD's tree the checkout writes.
struct HeadEntry {
  std::string path;
  git_oid id;
  git_filemode_t mode;
};

// One path of the call, with what its discard needs.
struct Item {
  std::string path;  // as libgit2 takes it
  std::string full;  // on disk; empty without a working tree
  bool tracked = false;
  std::vector<HeadEntry> entries;          // what HEAD has at the path (every file below a folder)
  std::vector<HeadEntry> skipping;         // HEAD's entries the index marks skip-worktree (never on disk)
  std::vector<std::size_t> relies_on;      // positions of the call whose removal the checkout needs
  std::vector<std::size_t> aside;          // the record's entries its checkout needs out of the way
  bool skipped = false;

  // A tracked path whose every entry is skip-worktree: nothing of it is on disk for git, so
  // nothing there is set aside or written.
  bool leaves_disk() const { return tracked && entries.empty(); }
};

// The paths of the call by position (the first one when a path is named twice).
using Named = std::unordered_map<std::string, std::size_t>;

GitError in_the_way(const std::string& path, const std::string& blocker) {
  return GitError::Message{
      translate("error.discard.inTheWay", {{"path", lossy_utf8(path)}, {"blocker", lossy_utf8(blocker)}})};
}

// Whatever the checkout would destroy to write `entry` (a path of HEAD's tree): a file or
// link at one of its folders below the first `from` bytes, or the files inside a folder
// standing at the entry itself. What the call names itself is removed before the checkout
// and noted in `relies_on`; the first thing it does not name is answered.
std::optional<std::string> unnamed_in_the_way(const std::string& root, const HeadEntry& entry, std::size_t from,
                                              const Named& named, std::vector<std::size_t>& relies_on,
                                              OnDiskCache& look) {
  const std::string& path = entry.path;
  auto named_at = [&](const std::string& p) -> bool {
    auto it = named.find(p);
    if (it == named.end()) return false;
    relies_on.push_back(it->second);
    return true;
  };
  for (std::size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    switch (look(root + folder)) {
      case OnDisk::kNothing: return std::nullopt;  // nothing below it either
      case OnDisk::kFolder: continue;
      case OnDisk::kOther:
        if (named_at(folder)) return std::nullopt;
        return folder;
    }
  }
  if (entry.mode == GIT_FILEMODE_COMMIT || look(root + path) != OnDisk::kFolder) return std::nullopt;
  // A folder where HEAD has a file: the checkout removes it with all it holds.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(root + path, ec), end;
  if (ec) return path;
  for (; it != end; it.increment(ec)) {
    if (ec) return path;
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string inside = path + "/" + it->path().lexically_relative(root + path).string();
    if (!named_at(inside)) return inside;
  }
  if (ec) return path;
  return std::nullopt;
}

// HEAD's entries at a tracked path: the path itself, or every file and submodule below a folder.
Result<std::vector<HeadEntry>, GitError> head_entries(git_tree* tree, const git_tree_entry* at, const std::string& path) {
  std::vector<HeadEntry> out;
  if (git_tree_entry_type(at) != GIT_OBJECT_TREE) {
    out.push_back({path, *git_tree_entry_id(at), git_tree_entry_filemode(at)});
    return out;
  }
  git_object* sub = nullptr;
  TRY(check(git_tree_entry_to_object(&sub, git_tree_owner(tree), at)));
  ObjectHandle owned(sub);
  struct Walk {
    std::string base;
    std::vector<HeadEntry>* out;
  } walk{path + "/", &out};
  auto visit = [](const char* root, const git_tree_entry* e, void* payload) -> int {
    auto* w = static_cast<Walk*>(payload);
    if (git_tree_entry_type(e) == GIT_OBJECT_TREE) return 0;
    w->out->push_back({w->base + root + git_tree_entry_name(e), *git_tree_entry_id(e), git_tree_entry_filemode(e)});
    return 0;
  };
  TRY(check(git_tree_walk(reinterpret_cast<git_tree*>(sub), GIT_TREEWALK_PRE, visit, &walk)));
  return out;
}

// What the checkout of a tracked path overwrites (set aside: a file, link or special file
// at one of its entries, or at the path itself where HEAD has a folder) and what it creates,
// as entries of the record; a path another path of the call planned already is shared.
void plan_record(const std::string& root, Item& it, std::vector<SetAside::Entry>& entries,
                 std::unordered_map<std::string, std::size_t>& planned, OnDiskCache& look) {
  auto add = [&](SetAside::Kind kind, const std::string& path, const git_oid* id) {
    auto [at, fresh] = planned.emplace(path, entries.size());
    if (fresh) entries.push_back({kind, path, id ? oid_hex(&*id) : std::string()});
    if (entries[at->second].kind == SetAside::Kind::kAside) it.aside.push_back(at->second);
  };
  auto created = [&](const std::string& path, const git_oid& id) {
    std::vector<std::string> folders;
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      const std::string folder = path.substr(0, slash);
      if (look(root + folder) != OnDisk::kNothing) break;
      folders.push_back(folder);
    }
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) add(SetAside::Kind::kFolder, *f, nullptr);
    add(SetAside::Kind::kCreated, path, &id);
  };
  const OnDisk self = look(it.full);
  if (self == OnDisk::kOther) {
    const git_oid* own = nullptr;  // what HEAD has at the path itself, when a file
    for (const auto& e : it.entries)
      if (e.path == it.path && e.mode != GIT_FILEMODE_COMMIT) own = &e.id;
    add(SetAside::Kind::kAside, it.path, own);
  }
  for (const auto& e : it.entries) {
    if (e.mode == GIT_FILEMODE_COMMIT || (self == OnDisk::kOther && e.path == it.path)) continue;
    if (self != OnDisk::kFolder) {
      created(e.path, e.id);
      continue;
    }
    switch (look(root + e.path)) {
      case OnDisk::kOther: add(SetAside::Kind::kAside, e.path, &e.id); break;
      // A folder where HEAD has a file holds only what the call discards: the checkout
      // removes it, empty, and writes the file.
      case OnDisk::kFolder: add(SetAside::Kind::kCreated, e.path, &e.id); break;
      case OnDisk::kNothing: created(e.path, e.id); break;
    }
  }
}

// Plans a file that the checkout needs on disk only while it runs (an attribute file of the
// index that is missing from the disk), and the folders it needs, as entries of the record.
// Answers the positions of those entries in the record, deepest last; none when the path
// is planned already.
std::vector<std::size_t> plan_checkout_only(const std::string& root, const std::string& path, const git_oid& id,
                                           std::vector<SetAside::Entry>& entries,
                                           std::unordered_map<std::string, std::size_t>& planned, OnDiskCache& look) {
  std::vector<std::size_t> out;
  if (planned.count(path)) return out;
  std::vector<std::string> folders;
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
    const std::string folder = path.substr(0, slash);
    if (look(root + folder) != OnDisk::kNothing) break;
    folders.push_back(folder);
  }
  for (auto f = folders.rbegin(); f != folders.rend(); ++f)
    if (planned.emplace(*f, entries.size()).second) {
      out.push_back(entries.size());
      entries.push_back({SetAside::Kind::kFolder, *f, {}});
    }
  planned.emplace(path, entries.size());
  out.push_back(entries.size());
  entries.push_back({SetAside::Kind::kCreated, path, oid_hex(&id)});
  return out;
}

// Writes HEAD's version of the entries into the working tree, and answers them as index
// entries with the written files' stat data (the repository's index is left as it is). The
// checkout runs over an index of these entries alone, as target and baseline both, so that
// it writes them and nothing else (a path list would be read as patterns, which cannot name
// every file git can hold). Attribute files of the index that are missing from the working
// tree (`attributes`) go into that index too: git's checkout finds attributes in the
// working tree's files first, then the index's, and so does this one; the caller removes
// them again once the checkout is done. Each file written is noted in `aside` as it lands.
// A file that no filter changes, where nothing stands on disk, is written from the object
// store after the checkout instead (a large one streamed: libgit2 would hold it whole in
// memory), and its entry joins the answer with the stat data of the file written.
Result<IndexHandle, GitError> check_out_entries(git_repository* repo, git_index* own,
                                                const std::optional<std::string>& workdir,
                                                const std::vector<const HeadEntry*>& entries,
                                                const std::vector<git_index_entry>& attributes, SetAside* aside) {
  git_index* raw_small = nullptr;
  TRY(check(git_index_new(&raw_small)));
  IndexHandle small(raw_small);
  for (const HeadEntry* e : entries) {
    git_index_entry entry{};
    entry.path = e->path.c_str();
    entry.id = e->id;
    entry.mode = e->mode;
    TRY(check(git_index_add(small.get(), &entry)));
  }
  for (git_index_entry e : attributes) {
    if (git_index_get_bypath(small.get(), e.path, 0)) continue;
    if (git_index_add(small.get(), &e) < 0) git_error_clear();
  }
  // The checkout updates the repository's own index object: it gets the small one for the
  // while, and its own back afterwards, on every road.
  IndexSwap swap(repo, own);
  TRY(swap.set(small.get()));

  // The filters of each file are judged with every attribute file the checkout sees in
  // place, as the checkout judges them. A regular file that no filter changes, where nothing
  // stands on disk, is written here from the object store (a large one streamed) instead of
  // by libgit2's checkout, which walks every folder holding a file it writes and looks up
  // the attributes of each file three times, each look-up resolving the file's whole path
  // link by link; the look-ups too are left out when no filter can apply to any file.
  // libgit2 writes the rest (filtered files, attribute files, links, submodules, what stands
  // in the way).
  struct Direct {
    const HeadEntry* entry;
    std::size_t size;
  };
  std::vector<Direct> direct;
  git_odb* raw_odb = nullptr;
  if (workdir && git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  OdbHandle odb(raw_odb);
  if (workdir && odb) {
    std::vector<std::string_view> paths;
    paths.reserve(entries.size());
    for (const HeadEntry* e : entries) paths.emplace_back(e->path);
    const bool unfiltered = attributes.empty() && no_filter_can_apply(repo, own, *workdir, paths);
    // An attribute file stays in the checkout's index, where the checkout finds it. A path
    // named twice is written once.
    std::unordered_set<std::string_view> chosen;
    for (const HeadEntry* e : entries)
      if (!is_attributes_file(e->path) && !chosen.count(e->path) &&
          on_disk(*workdir + e->path) == OnDisk::kNothing)
        if (auto size = direct_size(repo, odb.get(), e->path, e->id, e->mode, unfiltered)) {
          direct.push_back({e, *size});
          chosen.insert(e->path);
        }
  }
  for (const Direct& d : direct) TRY(check(git_index_remove_bypath(small.get(), d.entry->path.c_str())));

  if (git_index_entrycount(small.get()) > 0) {
    git_checkout_options opts;
    TRY(check(git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION)));
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DONT_WRITE_INDEX;
    opts.baseline_index = small.get();
    if (aside) {
      opts.progress_cb = [](const char* path, std::size_t, std::size_t, void* payload) {
        if (path) static_cast<SetAside*>(payload)->note_written(path);
      };
      opts.progress_payload = aside;
    }
    TRY(check(git_checkout_index(repo, small.get(), &opts)));
  }
  for (const Direct& d : direct) {
    TRY_ASSIGN(const struct stat st, write_blob(odb.get(), *workdir, d.entry->path, d.entry->id, d.entry->mode, d.size));
    pause_point("discard.file-landed");  // whole, and not yet noted
    if (aside) aside->note_written(d.entry->path, st);
    const git_index_entry entry = index_entry_of(d.entry->path, d.entry->id, d.entry->mode, st);
    TRY(check(git_index_add(small.get(), &entry)));
  }
  return small;
}

// Which paths are skip-worktree entries of the index (a sparse checkout's files outside its
// patterns, or files marked by hand): git's checkout of paths leaves them alone, on disk and
// in the index. Moves them from the checkout's entries to the ones kept as they are.
void keep_skip_worktree(git_index* index, Item& item) {
  if (!index) return;
  auto skips = [&](const HeadEntry& e) {
    const git_index_entry* in = git_index_get_bypath(index, e.path.c_str(), 0);
    return in && (in->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
  };
  auto first = std::stable_partition(item.entries.begin(), item.entries.end(),
                                     [&](const HeadEntry& e) { return !skips(e); });
  item.skipping.assign(std::make_move_iterator(first), std::make_move_iterator(item.entries.end()));
  item.entries.erase(first, item.entries.end());
}

// A skip-worktree entry with a staged change gets HEAD's version back in the index, its bit
// kept; the disk is not touched. Answers whether the index changed.
Result<bool, GitError> reset_skipping(git_index* index, const HeadEntry& head) {
  const git_index_entry* now = git_index_get_bypath(index, head.path.c_str(), 0);
  if (!now || (now->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0) return false;
  if (git_oid_equal(&now->id, &head.id) && now->mode == static_cast<std::uint32_t>(head.mode)) return false;
  git_index_entry entry{};
  entry.path = head.path.c_str();
  entry.id = head.id;
  entry.mode = head.mode;
  entry.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
  TRY(check(git_index_add(index, &entry)));
  return true;
}

// The paths that staged renames moved, each old path with its new one, as the status lists
// them (under the old path, HEAD's side against the index).
Result<std::unordered_map<std::string, std::string>, GitError> staged_renames(git_repository* repo) {
  git_status_options opts;
  TRY(check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION)));
  opts.show = GIT_STATUS_SHOW_INDEX_ONLY;
  opts.flags = GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  git_status_list* raw_list = nullptr;
  TRY(check(git_status_list_new(&raw_list, repo, &opts)));
  StatusListHandle list(raw_list);
  std::unordered_map<std::string, std::string> out;
  for (std::size_t i = 0, n = git_status_list_entrycount(raw_list); i < n; ++i) {
    const git_status_entry* e = git_status_byindex(raw_list, i);
    if (!e || !(e->status & GIT_STATUS_INDEX_RENAMED) || !e->head_to_index) continue;
    const git_diff_delta* d = e->head_to_index;
    if (d->old_file.path && d->new_file.path) out.emplace(d->old_file.path, d->new_file.path);
  }
  return out;
}

// The paths of the call with the new path of each staged rename right after its old one: the
// old path (the status's row) stands for the whole rename, whose new path then goes from the
// index and the disk as a staged new file does. A path of another form is left to the
// checks that refuse it.
Result<Paths, GitError> with_renamed_partners(git_repository* repo, git_tree* tree, git_index* index,
                                              const Paths& paths) {
  std::optional<std::unordered_map<std::string, std::string>> renames;  // read when first needed
  Paths out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    out.push_back(path);
    auto git_path = to_git_path(path);
    if (!tree || !index || !git_path.ok() || git_path->empty() || git_index_get_bypath(index, git_path->c_str(), 0))
      continue;
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree, git_path->c_str()) != 0) {
      git_error_clear();
      continue;
    }
    const TreeEntryHandle entry(raw_entry);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    if (!renames) {
      TRY_ASSIGN(renames, staged_renames(repo));
    }
    if (auto moved = renames->find(*git_path); moved != renames->end()) out.push_back(moved->second);
  }
  return out;
}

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
