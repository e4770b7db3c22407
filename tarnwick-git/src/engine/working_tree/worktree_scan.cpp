#include "engine/working_tree/worktree_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/filters/blob_stream.h"
#include "engine/filters/filter_clean_memo.h"
#include "engine/foundation/libgit2.h"
#include "engine/working_tree/index_cached_tree.h"
#include "tarnwick/base/threads.h"

namespace tarnwick::git {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// A folder that holds tracked files, directly or further down.
struct Folder {
  std::string path;  // relative to the working tree, with a closing '/'; "" for the root
  std::uint32_t parent = kNone;
  std::vector<std::uint32_t> files;    // index entries directly inside
  std::vector<std::uint32_t> folders;  // child folders
  // Filled by the pass: whether the folder could be read; the names it holds that the index
  // does not track here (with the folder's path), and those of its child folders that are
  // folders on disk (one byte for each of `folders`).
  bool opened = false;
  bool unreadable = false;
  std::vector<std::string> untracked;
  std::vector<char> child_is_folder;
  // Its ".gitattributes" on disk, tracked or not, when it holds one.
  std::optional<struct stat> attributes;
  bool attributes_unknown = false;  // one it holds could not be looked at
  // Regular files inside whose stat data changed, with what the pass found. Those of the
  // entry's mode (`unsure`) a status of ours may have found clean, which holds only under
  // the rules it found them with (known once every folder is read).
  struct Changed {
    std::uint32_t entry;
    bool unsure;
    FileStamp stamp;
  };
  std::vector<Changed> changed;
};

// A name in a folder's listing: a tracked file (kNone) or the position of a tracked child
// folder.
using TrackedName = std::pair<std::string_view, std::uint32_t>;

std::string_view last_name(const std::string& folder_path) {
  std::string_view p(folder_path);
  p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::uint32_t git_mode_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) ? 0100755 : 0100644;
  if (S_ISLNK(st.st_mode)) return 0120000;
  if (S_ISDIR(st.st_mode)) return 040000;
  return 0;
}

unsigned char dirent_type_of(mode_t mode) {
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISREG(mode)) return DT_REG;
  if (S_ISLNK(mode)) return DT_LNK;
  return DT_UNKNOWN;
}

bool same_time(const git_index_time& t, const struct timespec& ts) {
  return static_cast<std::int64_t>(t.seconds) == static_cast<std::int64_t>(ts.tv_sec) &&
         t.nanoseconds == static_cast<std::uint32_t>(ts.tv_nsec);
}

// True when the file's stat data is exactly what the index recorded, and the index was
// written long enough after the file's last change that an edit keeping size and time
// could not hide behind it (git's "racily clean" entries fail this test). Every field that
// libgit2 may compare is compared.
bool stat_matches(const git_index_entry& e, const struct stat& st, std::int64_t index_seconds) {
  return git_mode_of(st) == e.mode && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) == e.file_size &&
         same_time(e.mtime, st.st_mtim) && same_time(e.ctime, st.st_ctim) &&
         static_cast<std::uint32_t>(st.st_ino) == e.ino && st.st_uid == e.uid && st.st_gid == e.gid &&
         static_cast<std::int64_t>(e.mtime.seconds) + 1 < index_seconds;
}

// Entries whose status never rests on stat data alone.
bool always_examined(const git_index_entry& e) {
  return GIT_INDEX_ENTRY_STAGE(&e) != 0 || e.mode == GIT_FILEMODE_COMMIT ||
         (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

// Entries git never compares with the working tree (a sparse checkout's files outside its
// patterns, and those marked skip-worktree by hand): only a staged change lists them.
bool skips_worktree(const git_index_entry& e) { return (e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0; }

class Scan {
 public:
  Scan(std::string workdir, git_index* index, std::int64_t index_seconds)
      : workdir_(std::move(workdir)), index_seconds_(index_seconds) {
    const std::size_t count = git_index_entrycount(index);
    entries_.reserve(count);
    candidate_.assign(count, 0);
    folders_.push_back(Folder{});
    ids_.emplace("", 0);
    std::string_view last_dir;
    std::uint32_t last_id = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* e = git_index_get_byindex(index, i);
      entries_.push_back(e);
      if (is_attributes_file(e->path)) attribute_entries_.push_back(e);
      std::string_view path(e->path);
      std::size_t slash = path.rfind('/');
      std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
      if (dir != last_dir || i == 0) {
        last_id = folder(dir);
        last_dir = dir;
      }
      folders_[last_id].files.push_back(static_cast<std::uint32_t>(i));
      if (always_examined(*e)) candidate_[i] = 1;
    }
  }

  // Reads every folder, in parallel when there are many.
  void read_folders() {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      std::string full;
      std::vector<TrackedName> tracked;
      for (std::size_t f; (f = next.fetch_add(1, std::memory_order_relaxed)) < folders_.size();)
        read(static_cast<std::uint32_t>(f), full, tracked);
    };
    // As many helpers as git's index preload starts, one per 500 entries and at most 20,
    // but no more than the processors this process may run on: past them, helpers only
    // take turns, at a cost in switches that grows with the machine's load.
    const std::size_t threads = std::clamp<std::size_t>(
        entries_.size() / 500, 1, std::min<std::size_t>({20, folders_.size(), usable_processors()}));
    run_on_threads(threads, work);
  }

  // The paths that need libgit2's look, or none when a folder could not be read whole;
  // `restat` gets those of them that are regular files of a real folder whose stat data
  // changed, with the stat data found, and `rules` what decided the clean answers kept for
  // them (filter_clean_memo.h).
  std::optional<std::vector<std::string>> paths(git_repository* repo,
                                                std::vector<std::pair<std::string, FileStamp>>& restat,
                                                CleanRules& rules) {
    std::vector<std::string> out;
    const Folder& root = folders_[0];
    if (!root.opened) return std::nullopt;
    std::vector<char> sound(folders_.size(), 0);  // read, and a real folder all the way up
    sound[0] = 1;
    bool any_unsure = false;
    // A folder comes after the one holding it.
    for (std::uint32_t f = 0; f < folders_.size(); ++f) {
      const Folder& folder = folders_[f];
      if (folder.unreadable) return std::nullopt;
      if (!sound[f]) continue;
      any_unsure = any_unsure || std::any_of(folder.changed.begin(), folder.changed.end(),
                                             [](const Folder::Changed& c) { return c.unsure; });
      for (std::size_t k = 0; k < folder.folders.size(); ++k)
        if (folder.child_is_folder[k]) sound[folder.folders[k]] = folders_[folder.folders[k]].opened;
    }
    if (any_unsure) {
      // Every attribute file that can apply to a file of a sound folder lies in a sound
      // folder on the way to it, or in the index, or outside the tree.
      std::string description = clean_rules_outside_tree(repo);
      for (const git_index_entry* e : attribute_entries_) describe_attribute_file(description, *e);
      bool known = true;
      for (std::uint32_t f = 0; f < folders_.size(); ++f) {
        if (!sound[f]) continue;
        known = known && !folders_[f].attributes_unknown;
        if (folders_[f].attributes)
          describe_attribute_file(description, folders_[f].path + ".gitattributes", &*folders_[f].attributes);
      }
      // Rules that cannot be told answer nothing kept, and keep nothing.
      rules = known ? CleanRules(description) : CleanRules();
    }
    std::string full;
    for (std::uint32_t f = 0; f < folders_.size(); ++f) {
      Folder& folder = folders_[f];
      if (!sound[f]) {
        for (std::uint32_t i : folder.files) candidate_[i] = 1;
        continue;
      }
      for (const Folder::Changed& c : folder.changed) {
        const git_index_entry& e = *entries_[c.entry];
        if (c.unsure && cleans_to_kept_blob(full.assign(workdir_).append(e.path), c.stamp, e.id, rules)) continue;
        candidate_[c.entry] = 1;
        restat.emplace_back(e.path, c.stamp);
      }
      out.insert(out.end(), std::make_move_iterator(folder.untracked.begin()),
                 std::make_move_iterator(folder.untracked.end()));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (candidate_[i] && !skips_worktree(*entries_[i])) out.emplace_back(entries_[i]->path);
    return out;
  }

 private:
  std::uint32_t folder(std::string_view dir) {
    auto it = ids_.find(std::string(dir));
    if (it != ids_.end()) return it->second;
    std::string_view up = dir.substr(0, dir.size() - 1);
    std::size_t slash = up.rfind('/');
    std::uint32_t parent = folder(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash + 1));
    const auto id = static_cast<std::uint32_t>(folders_.size());
    Folder f;
    f.path = std::string(dir);
    f.parent = parent;
    folders_.push_back(std::move(f));
    folders_[parent].folders.push_back(id);
    ids_.emplace(std::string(dir), id);
    return id;
  }

  // Reads a folder, on one of the pass's threads: the stat data of its tracked files, then
  // its listing, sorted out as it comes (the names the index does not track here, and which
  // tracked child folders are folders on disk).
  void read(std::uint32_t f, std::string& full, std::vector<TrackedName>& tracked) {
    Folder& folder = folders_[f];
    full.assign(workdir_).append(folder.path);
    int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // gone, or no longer a folder: its files are examined
    for (std::uint32_t i : folder.files) {
      if (candidate_[i] || skips_worktree(*entries_[i])) continue;
      struct stat st;
      const char* name = entries_[i]->path + folder.path.size();
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        candidate_[i] = 1;
      } else if (!stat_matches(*entries_[i], st, index_seconds_)) {
        if (S_ISREG(st.st_mode))
          folder.changed.push_back(Folder::Changed{i, git_mode_of(st) == entries_[i]->mode, stamp_of(st, timespec{})});
        else
          candidate_[i] = 1;
      }
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      folder.unreadable = true;
      return;
    }
    // The names the index tracks here, sorted for the look-ups.
    tracked.clear();
    for (std::uint32_t i : folder.files)
      tracked.emplace_back(std::string_view(entries_[i]->path).substr(folder.path.size()), kNone);
    for (std::uint32_t k = 0; k < folder.folders.size(); ++k)
      tracked.emplace_back(last_name(folders_[folder.folders[k]].path), k);
    std::sort(tracked.begin(), tracked.end(), [](const TrackedName& a, const TrackedName& b) {
      return a.first != b.first ? a.first < b.first : (a.second == kNone && b.second != kNone);
    });
    folder.child_is_folder.assign(folder.folders.size(), 0);
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
      const std::string_view name(d->d_name);
      if (name == "." || name == ".." || (f == 0 && name == ".git")) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = dirent_type_of(st.st_mode);
      }
      if (name == ".gitattributes") {
        // Followed, as libgit2 reads it; a link to nothing by its own stat data.
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0 ||
            ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          folder.attributes = st;
        else
          folder.attributes_unknown = true;
      }
      errno = 0;
      // A name tracked both as a file and as a folder (a conflict's stages) counts as the file.
      auto it = std::lower_bound(tracked.begin(), tracked.end(), name,
                                 [](const TrackedName& t, std::string_view n) { return t.first < n; });
      const bool is_tracked = it != tracked.end() && it->first == name;
      if (is_tracked && it->second == kNone) continue;  // stat'd with the entries
      if (is_tracked && type == DT_DIR) {
        folder.child_is_folder[it->second] = 1;
        continue;
      }
      folder.untracked.push_back(folder.path + d->d_name);  // not tracked here: libgit2 decides what it is
    }
    if (errno != 0) folder.unreadable = true;
    ::closedir(dir);
    folder.opened = true;
  }

  std::string workdir_;
  std::int64_t index_seconds_;
  std::vector<const git_index_entry*> entries_;
  std::vector<const git_index_entry*> attribute_entries_;  // the index's attribute files, any stage
  std::vector<char> candidate_;  // one byte per entry: each written by one thread only
  std::vector<Folder> folders_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The paths where the index differs from HEAD's tree.
bool add_staged_paths(git_repository* repo, git_index* index, std::vector<std::string>& out) {
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) < 0) return false;  // no commit yet: every entry is staged
  ReferenceHandle head(raw_head);
  git_object* raw_commit = nullptr;
  if (git_reference_peel(&raw_commit, raw_head, GIT_OBJECT_COMMIT) < 0) return false;
  ObjectHandle commit(raw_commit);
  // The index's own record of the tree it makes, when it names HEAD's: nothing is staged,
  // and none of HEAD's trees is read.
  const git_oid* tree_id = git_commit_tree_id(reinterpret_cast<git_commit*>(raw_commit));
  if (index_matches_tree_by_cache(index, *tree_id)) return true;
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, tree_id) < 0) return false;
  TreeHandle tree(raw_tree);
  git_diff_options opts;
  if (git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION) < 0) return false;
  opts.flags |= GIT_DIFF_SKIP_BINARY_CHECK;  // only the paths: no blob is loaded
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_index(&raw_diff, repo, raw_tree, index, &opts) < 0) return false;
  DiffHandle diff(raw_diff);
  const std::size_t n = git_diff_num_deltas(raw_diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
    if (d->old_file.path) out.emplace_back(d->old_file.path);
    if (d->new_file.path && (!d->old_file.path || std::strcmp(d->old_file.path, d->new_file.path) != 0))
      out.emplace_back(d->new_file.path);
  }
  return true;
}

}  // namespace

std::optional<StatusCandidates> status_candidates(git_repository* repo, git_index* index, CandidatesFor wanted) {
  const char* workdir = git_repository_workdir(repo);
  const char* index_path = git_index_path(index);
  if (!workdir || !index_path || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE)) return std::nullopt;
  // The index file's time before libgit2 reads it: libgit2's own idea of it can only be
  // later, so entries it holds racy are racy here too.
  struct stat index_stat;
  if (::stat(index_path, &index_stat) != 0) return std::nullopt;
  if (git_index_read(index, 0) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Scan scan(workdir, index, static_cast<std::int64_t>(index_stat.st_mtim.tv_sec));
  StatusCandidates out;
  {
    // HEAD's tree against the index, beside the pass (which reads only the entries it took
    // and the disk, never libgit2's objects): it costs a large tree as much as the folders.
    bool staged_known = true;
    auto staged = [&] {
      staged_known = add_staged_paths(repo, index, out.staged);
      if (!staged_known) git_error_clear();  // this thread's own
    };
    std::jthread beside;
    if (wanted == CandidatesFor::kStatus) {
      try {
        beside = std::jthread(staged);
      } catch (const std::system_error&) {
        staged();
      }
    }
    scan.read_folders();
    if (beside.joinable()) beside.join();
    if (!staged_known) return std::nullopt;
  }
  std::vector<std::pair<std::string, FileStamp>> restat;
  auto paths = scan.paths(repo, restat, out.rules);
  if (!paths) return std::nullopt;
  std::sort(out.staged.begin(), out.staged.end());
  out.staged.erase(std::unique(out.staged.begin(), out.staged.end()), out.staged.end());
  paths->insert(paths->end(), out.staged.begin(), out.staged.end());
  std::sort(paths->begin(), paths->end());
  paths->erase(std::unique(paths->begin(), paths->end()), paths->end());
  out.paths = std::move(*paths);
  std::sort(restat.begin(), restat.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.restat.reserve(restat.size());
  out.restat_stamps.reserve(restat.size());
  for (auto& [path, stamp] : restat) {
    out.restat.push_back(std::move(path));
    out.restat_stamps.push_back(stamp);
  }
  return out;
}

}  // namespace tarnwick::git
