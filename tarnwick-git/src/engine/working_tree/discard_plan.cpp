/*
 * Works out what a checkout of HEAD's entries would destroy, replace or create, reading the disk
 * but changing nothing on it. head_entries turns a tracked path into HEAD's files,
 * unnamed_in_the_way looks for things those files would destroy without the call naming them, and
 * the two planners append to one list of record entries. They share `planned`, which maps a path
 * to its position in that list, so the list may grow but must not be reordered. Paths are joined
 * to `root` as they stand, so it has to end in a slash.
 */
#include "engine/working_tree/discard_plan.h"

#include <filesystem>

#include "engine/foundation/libgit2.h"
#include "tarnwick/base/i18n.h"
#include "tarnwick/base/utf8.h"

namespace tarnwick::git {

GitError in_the_way(const std::string& path, const std::string& blocker) {
  return GitError::Message{
      translate("error.discard.inTheWay", {{"path", lossy_utf8(path)}, {"blocker", lossy_utf8(blocker)}})};
}

std::optional<std::string> unnamed_in_the_way(const std::string& root, const HeadEntry& entry, std::size_t from,
                                              const Named& named, std::vector<std::size_t>& relies_on,
                                              OnDiskCache& look) {
  const std::string& path = entry.path;
  // Noting the position is a side effect of the look-up, so `relies_on` can already hold positions
  // when a later path turns out to be the blocker.
  auto named_at = [&](const std::string& p) -> bool {
    auto it = named.find(p);
    if (it == named.end()) return false;
    relies_on.push_back(it->second);
    return true;
  };
  // For a/b/c with `from` 0 this looks at a, then a/b; the full path is looked at only after the
  // loop.
  for (std::size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    switch (look(root + folder)) {
      case OnDisk::kNothing: return std::nullopt;  // nothing below it either
      case OnDisk::kFolder: continue;
      case OnDisk::kOther:
        // What stands here is no folder, so nothing can exist below it and the search ends either
        // way.
        if (named_at(folder)) return std::nullopt;
        return folder;
    }
  }
  // A folder is what a submodule has on disk, so it is no obstacle to one. A file or link at the
  // entry itself is not reported either.
  if (entry.mode == GIT_FILEMODE_COMMIT || look(root + path) != OnDisk::kFolder) return std::nullopt;
  // A folder where HEAD has a file: the checkout removes it with all it holds.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(root + path, ec), end;
  if (ec) return path;
  for (; it != end; it.increment(ec)) {
    if (ec) return path;
    // is_directory follows links, so a link to a folder is told apart here and counts as something
    // to lose. Real folders are passed over, so empty ones do not block.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string inside = path + "/" + it->path().lexically_relative(root + path).string();
    if (!named_at(inside)) return inside;
  }
  // A failed increment turns the iterator into the end one, so the loop can finish with an error
  // pending. Without this check a folder read only in part would pass as fully named.
  if (ec) return path;
  return std::nullopt;
}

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
  // libgit2 takes a plain function pointer, so the lambda captures nothing and gets its state
  // through `payload`. `root` is empty or ends in a slash: base src/, root lib/ and name a.c give
  // src/lib/a.c.
  auto visit = [](const char* root, const git_tree_entry* e, void* payload) -> int {
    auto* w = static_cast<Walk*>(payload);
    if (git_tree_entry_type(e) == GIT_OBJECT_TREE) return 0;
    w->out->push_back({w->base + root + git_tree_entry_name(e), *git_tree_entry_id(e), git_tree_entry_filemode(e)});
    return 0;
  };
  TRY(check(git_tree_walk(reinterpret_cast<git_tree*>(sub), GIT_TREEWALK_PRE, visit, &walk)));
  return out;
}

void plan_record(const std::string& root, Item& it, std::vector<SetAside::Entry>& entries,
                 std::unordered_map<std::string, std::size_t>& planned, OnDiskCache& look) {
  // The first plan for a path wins: a repeat adds no entry, even with another kind. The position
  // of a shared aside entry still goes to this item, which needs it moved as well.
  auto add = [&](SetAside::Kind kind, const std::string& path, const git_oid* id) {
    auto [at, fresh] = planned.emplace(path, entries.size());
    if (fresh) entries.push_back({kind, path, id ? oid_hex(&*id) : std::string()});
    if (entries[at->second].kind == SetAside::Kind::kAside) it.aside.push_back(at->second);
  };
  auto created = [&](const std::string& path, const git_oid& id) {
    std::vector<std::string> folders;
    // Climbs from the deepest folder until something stands on disk, then adds in reverse so that
    // parents precede children. With only a on disk, a/b/c/f.txt gives a/b, a/b/c and then the
    // file.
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
    // Without a folder at the item's own path nothing can exist below it, so no entry needs its
    // own look.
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
  // A folder planned for another path is left out of the answer, which holds only positions added
  // here.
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

}  // namespace tarnwick::git
