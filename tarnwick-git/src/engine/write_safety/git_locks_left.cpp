#include "engine/write_safety/git_locks_left.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/write_safety/owner_mark.h"
#include "tarnwick/base/files.h"

namespace tarnwick::git {
namespace {

// Enough of the refs for any repository a person keeps; past it the rest is left.
constexpr std::size_t kMostRefFiles = 1'000'000;
constexpr std::string_view kLockSuffix = ".lock";

bool is_lock_name(std::string_view name) {
  return name.size() > kLockSuffix.size() && name.substr(name.size() - kLockSuffix.size()) == kLockSuffix;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::string slashed(std::string s) {
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

// The files a linked worktree's git writes in the folder it shares with the others; the
// shared folder's index and HEAD are the main worktree's.
constexpr std::string_view kShared[] = {"packed-refs.lock", "config.lock", "shallow.lock"};

// The lock files directly in `folder` (with `only_shared`, of kShared alone), and with `refs`
// every one below its "refs" folder and its "logs" (a reflog's rewrite, a stash's drop,
// locks the log beside the ref), never through a link.
void find_locks(const std::string& folder, bool refs, bool only_shared, std::set<std::string>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool wanted = is_lock_name(name);
    if (only_shared) wanted = std::find(std::begin(kShared), std::end(kShared), name) != std::end(kShared);
    if (wanted && it->is_regular_file(ec)) out.insert(it->path().string());
  }
  if (!refs) return;
  std::size_t seen = 0;
  for (const char* below : {"refs", "logs"})
    for (fs::recursive_directory_iterator it(folder + below, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && ++seen < kMostRefFiles; it.increment(ec))
      if (is_lock_name(it->path().filename().string()) && it->is_regular_file(ec)) out.insert(it->path().string());
}

// Whether the lock at `path` is one to remove: a regular file changed within the bounds that
// holds no lock text of ours.
bool removable(const std::string& path, const timespec& since, const timespec& until) {
  auto file = RegularFile::open(path);
  if (!file.ok()) return false;
  const struct stat& st = file->status();
  if (before(st.st_ctim, since) || !before(st.st_ctim, until)) return false;
  // A lock of ours holds one short line; git's hold the file's new content.
  constexpr std::uint64_t kLockTextBytes = 4096;
  if (static_cast<std::uint64_t>(st.st_size) < kLockTextBytes) {
    auto text = file->read_all(kLockTextBytes);
    if (!text.ok() || lock_owner(*text)) return false;
  }
  return true;
}

// Enough submodules, nested ones counted, for any repository a person keeps.
constexpr std::size_t kMostModuleFolders = 100'000;

// The submodules' git folders below `modules` ("<common>/modules/"): a submodule's name may
// hold '/', so every folder down to one with a HEAD file, and inside that one only its own
// "modules" (the nested submodules'). Never through a link.
void module_folders(const std::string& modules, std::vector<std::string>& out) {
  namespace fs = std::filesystem;
  std::vector<std::string> todo{modules};
  while (!todo.empty() && out.size() < kMostModuleFolders) {
    const std::string folder = std::move(todo.back());
    todo.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
      const std::string sub = slashed(it->path().string());
      if (fs::is_regular_file(sub + "HEAD", ec)) {
        out.push_back(sub);
        todo.push_back(sub + "modules");
      } else {
        todo.push_back(sub);
      }
      if (todo.size() > kMostModuleFolders) return;
    }
  }
}

}  // namespace

std::vector<std::string> linked_git_folders(git_repository* repo) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(slashed(git_repository_commondir(repo)) + "worktrees", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.push_back(slashed(it->path().string()));
  return out;
}

bool remove_git_locks_left(git_repository* repo, const timespec& since, const timespec& until, GitReach reach) {
  const std::string own = slashed(git_repository_path(repo));
  const std::string common = slashed(git_repository_commondir(repo));
  std::set<std::string> locks;
  find_locks(own, own == common, false, locks);
  if (own != common) find_locks(common, true, true, locks);
  // A linked worktree's git folder holds its own index, HEAD and per-worktree refs; a
  // submodule's is a whole repository's.
  std::vector<std::string> others;
  if (reach == GitReach::kWorktrees) others = linked_git_folders(repo);
  if (reach == GitReach::kSubmodules) module_folders(common + "modules", others);
  for (const std::string& folder : others) find_locks(folder, true, false, locks);
  bool all = true;
  for (const std::string& lock : locks) {
    if (!removable(lock, since, until)) continue;
    if (::unlink(lock.c_str()) != 0 && errno != ENOENT) all = false;
  }
  return all;
}

}  // namespace tarnwick::git
