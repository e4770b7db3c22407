#include "engine/switch/switch_libgit2.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "engine/foundation/pause_point.h"

namespace tarnwick::git {
namespace {

// The working tree as libgit2 is to find it: `from`'s entries and the paths a sparse
// checkout leaves off the disk in the target's state already, less the paths in `free`,
// which it then takes for new and writes. With `judging`, for the dry run that judges the
// switch (`free` then holds the files already gone): where links are written as plain
// files (core.symlinks false), each link of `from` standing on disk as such a file is
// counted as that file, which git takes for the link (libgit2 would count it as a local
// change). Without, for the checkout once the paths in the way are set aside.
Result<IndexHandle, GitError> expected_tree(git_repository* repo, git_tree* from, git_tree* to,
                                            const std::vector<std::string>& off_disk, bool plain_links,
                                            const std::string& root, const std::vector<std::string>& free,
                                            bool judging) {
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

// An index of the attribute files of `tree` alone. git reads a checkout's attributes from the
// index it checks out; libgit2 reads them from the repository's index, which is the old one
// until the switch is done. A switch that changes an attribute file lends libgit2 this one
// for its checkout, and takes what the checkout writes into its own index afterwards.
Result<IndexHandle, GitError> attributes_index(git_tree* tree) {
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

}  // namespace

Result<Unit, GitError> judge_by_libgit2(git_repository* repo, git_object* target, git_tree* from, git_tree* to,
                                        const std::vector<std::string>& off_disk, bool plain_links,
                                        const std::string& root, const Plan& plan, std::set<std::string>& conflicts) {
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
  if (const int judged = git_checkout_tree(repo, target, &options); judged < 0) {
    GitError why = last_git_error();
    if (judged != GIT_ECONFLICT || conflicts.empty()) return err(std::move(why));
  }
  return Unit{};
}

Result<Unit, GitError> checkout_by_libgit2(git_repository* repo, git_object* target, git_tree* from, git_tree* to,
                                           const std::vector<std::string>& off_disk, bool plain_links,
                                           const std::string& root, const std::vector<std::string>& freed,
                                           StrArray& paths, bool attributes_judged, git_index* index, SetAside& aside,
                                           Result<Unit, GitError>& checked_out) {
  TRY_ASSIGN(IndexHandle expected, expected_tree(repo, from, to, off_disk, plain_links, root, freed, false));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_WRITE_INDEX | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.baseline_index = expected.get();
  options.paths = *paths.get();
  options.file_open_flags = O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC;
  options.progress_cb = [](const char* path, std::size_t, std::size_t, void* payload) {
    if (!path) return;
    pause_point("switch.checkout-file-written");  // whole, and not yet noted
    static_cast<SetAside*>(payload)->note_written(path);
    pause_point("switch.checkout-file-noted");
  };
  options.progress_payload = &aside;
  if (attributes_judged) {
    checked_out = check(git_checkout_tree(repo, target, &options));
    return Unit{};
  }
  TRY_ASSIGN(IndexHandle lent, attributes_index(to));
  {
    IndexSwap swap(repo, index);
    checked_out = swap.set(lent.get());
    options.checkout_strategy |= GIT_CHECKOUT_NO_REFRESH;  // the lent index is in memory alone
    if (checked_out.ok()) checked_out = check(git_checkout_tree(repo, target, &options));
  }
  // What it wrote, into the index; what the target has not, out of it.
  for (std::size_t i = 0; i < paths.items().size() && checked_out.ok(); ++i) {
    const std::string& path = paths.items()[i];
    if (const git_index_entry* e = git_index_get_bypath(lent.get(), path.c_str(), 0)) {
      checked_out = check(git_index_add(index, e));
    } else {
      git_tree_entry* raw_entry = nullptr;
      if (git_tree_entry_bypath(&raw_entry, to, path.c_str()) == 0) {
        git_tree_entry_free(raw_entry);
      } else {
        git_error_clear();
        if (git_index_remove(index, path.c_str(), 0) < 0) git_error_clear();
      }
    }
  }
  return Unit{};
}

}  // namespace tarnwick::git
