#include "engine/write_safety/stash_push_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/aside_objects.h"
#include "engine/write_safety/tree_files.h"
#include "tarnwick/base/files.h"
#include "tarnwick/base/text.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

bool is_one_of(const std::optional<git_oid>& id, const Blobs& a, const Blobs* b, const std::string& path) {
  for (const Blobs* blobs : {&a, b}) {
    if (!blobs) continue;
    const auto found = blobs->find(path);
    if (found != blobs->end() && id && git_oid_equal(&found->second, &*id)) return true;
  }
  return false;
}

// The paths of a NUL-separated listing of git's, once each.
std::set<std::string> listed(const std::string& out) {
  std::set<std::string> paths;
  for (std::string_view p : split_fields(out, '\0'))
    if (!p.empty()) paths.emplace(p);
  return paths;
}

std::optional<std::set<std::string>> git_listing(const GitPlace& place, const std::vector<std::string>& args) {
  auto out = run_git_read(place, args);
  if (!out.ok()) return std::nullopt;
  return listed(*out);
}

}  // namespace

bool finish_stash_push(git_repository* repo, const std::string& head, const std::string& stash_before) {
  const char* workdir = git_repository_workdir(repo);
  const std::string newest = ref_id_hex(repo, "refs/stash");
  if (!workdir || head.empty() || newest.empty() || newest == stash_before || ref_id_hex(repo, "HEAD") != head)
    return true;  // no entry stored, or the user has gone on since: nothing of the push's to finish
  git_oid newest_id;
  git_commit* raw_entry = nullptr;
  if (git_oid_fromstr(&newest_id, newest.c_str()) < 0 || git_commit_lookup(&raw_entry, repo, &newest_id) < 0) {
    git_error_clear();
    return true;
  }
  const CommitHandle entry(raw_entry);
  if (git_commit_parentcount(entry.get()) < 2 || oid_hex(git_commit_parent_id(entry.get(), 0)) != head) return true;

  CommitHandle head_commit = parent_of(entry.get(), 0);
  const TreeHandle head_tree = tree_of(head_commit.get());
  const TreeHandle entry_tree = tree_of(entry.get());
  CommitHandle untracked_commit = parent_of(entry.get(), 2);
  const TreeHandle untracked_tree = tree_of(untracked_commit.get());
  const Blobs at_head = blobs_of(head_tree.get());
  const Blobs in_entry = blobs_of(entry_tree.get());
  const Blobs untracked = blobs_of(untracked_tree.get());

  // What git would still have put back: the paths whose file or index entry is not HEAD's.
  const GitPlace place = place_of(repo);
  const auto changed = git_listing(place, {"diff-index", "-z", "--name-only", "--no-renames", "HEAD", "--"});
  const auto staged = git_listing(place, {"diff-index", "-z", "--cached", "--name-only", "--no-renames", "HEAD", "--"});
  const auto others = untracked_tree ? git_listing(place, {"ls-files", "-z", "--others", "--exclude-standard"})
                                     : std::optional<std::set<std::string>>(std::set<std::string>{});
  if (!changed || !staged || !others) return false;
  std::set<std::string> paths = *changed;
  paths.insert(staged->begin(), staged->end());

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  const OdbHandle odb(raw_odb);
  // A file git was writing when it was ended holds the start of HEAD's.
  auto cut_short = [&](const std::string& path, const struct stat& st) {
    const auto found = at_head.find(path);
    return found != at_head.end() && aside::holds_object(odb.get(), workdir, path, st, oid_hex(&found->second));
  };
  std::string back;  // NUL-separated, for git's restore
  for (const std::string& path : paths) {
    struct stat st;
    const bool gone = ::lstat((std::string(workdir) + path).c_str(), &st) != 0;
    if (gone || is_one_of(staged_id(repo, workdir, path), at_head, &in_entry, path) || cut_short(path, st))
      back.append(path).push_back('\0');
  }
  if (!back.empty()) {
    // The recovery runs by itself at an open: git runs no program the repository names here,
    // as in a read (the user's own drivers run), and takes the index's lock as any write does.
    auto restore = read_command(place);
    if (!restore.ok()) return false;
    restore->arg("--literal-pathspecs").args({"restore", "--source=HEAD", "--staged", "--worktree", "--quiet",
                                              "--pathspec-from-file=-", "--pathspec-file-nul"});
    auto restored = run_git_command(*restore, back);
    if (!restored.ok() || !restored->success()) return false;
  }
  for (const std::string& path : *others)
    if (is_one_of(staged_id(repo, workdir, path), untracked, nullptr, path))
      ::unlink((std::string(workdir) + path).c_str());
  return true;
}

}  // namespace tarnwick::git
