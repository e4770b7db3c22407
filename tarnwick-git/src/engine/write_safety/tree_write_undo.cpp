#include "engine/write_safety/tree_write_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

#include "engine/foundation/libgit2.h"
#include "engine/write_safety/aside_objects.h"
#include "engine/write_safety/stash_drop_finish.h"
#include "engine/write_safety/tree_files.h"
#include "tarnwick/base/files.h"
#include "tarnwick/git/runner.h"

namespace tarnwick::git {
namespace {

// git's states that its own --continue and --abort take up: a conflict noted, a rebase.
bool in_resumable_state(git_repository* repo) {
  const std::string dir = with_slash(git_repository_path(repo));
  for (const char* name : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply"}) {
    struct stat st;
    if (::lstat((dir + name).c_str(), &st) == 0) return true;
  }
  return false;
}

TreeHandle commit_tree(git_repository* repo, const std::string& hex) {
  git_oid id;
  git_commit* raw_commit = nullptr;
  if (hex.empty() || git_oid_fromstr(&id, hex.c_str()) < 0 || git_commit_lookup(&raw_commit, repo, &id) < 0) {
    git_error_clear();
    return nullptr;
  }
  const CommitHandle commit(raw_commit);
  return tree_of(commit.get());
}

TreeHandle tree_by_id(git_repository* repo, const git_oid& id) {
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &id) < 0) {
    git_error_clear();
    return nullptr;
  }
  return TreeHandle(raw_tree);
}

// The index's files at stage 0 by path, and (with `conflicted`) the paths it holds in
// conflict.
Blobs staged_blobs(git_index* index, std::set<std::string>* conflicted = nullptr) {
  Blobs out;
  const std::size_t n = git_index_entrycount(index);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (GIT_INDEX_ENTRY_STAGE(e) == 0)
      out[e->path] = e->id;
    else if (conflicted)
      conflicted->insert(e->path);
  }
  return out;
}

std::optional<git_oid> at(const Blobs& blobs, const std::string& path) {
  const auto found = blobs.find(path);
  if (found == blobs.end()) return std::nullopt;
  return found->second;
}

bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  return a.has_value() == b.has_value() && (!a || git_oid_equal(&*a, &*b));
}

// Removes the file git made at `path`, and the folders it leaves empty, as git would.
void remove_made(const std::string& workdir, const std::string& path) {
  if (::unlink((workdir + path).c_str()) != 0) return;
  for (std::filesystem::path folder = std::filesystem::path(path).parent_path(); !folder.empty();
       folder = folder.parent_path())
    if (::rmdir((workdir + folder.string()).c_str()) != 0) break;
}

// What git had written of the merge: the paths to put back to `ours`, index and file
// (NUL-separated), and the files it made that neither `ours` nor the index holds.
struct PutBack {
  std::string to_ours;
  std::vector<std::string> made;
};

PutBack what_git_wrote(git_repository* repo, const std::string& workdir, const Blobs& ours, const Blobs& in_index,
                       const Blobs& merged, const std::set<std::string>& conflicted) {
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) git_error_clear();
  const OdbHandle odb(raw_odb);
  std::set<std::string> paths;
  for (const Blobs* blobs : {&ours, &merged})
    for (const auto& [path, id] : *blobs) paths.insert(path);
  PutBack out;
  for (const std::string& path : paths) {
    const std::optional<git_oid> was = at(ours, path), to = at(merged, path), staged = at(in_index, path);
    if (same(was, to) || conflicted.count(path)) continue;
    struct stat st;
    const bool there = ::lstat((workdir + path).c_str(), &st) == 0;
    const std::optional<git_oid> file = there ? staged_id(repo, workdir, path) : std::nullopt;
    // git's version of the file (a file it was writing when it was ended holds the start of
    // it, or none yet: git removes the old file before it writes the new), or no file where
    // git's merge has none.
    bool file_gits = !there;
    if (there && to) file_gits = same(file, to) || aside::holds_object(odb.get(), workdir, path, st, oid_hex(&*to));
    if (!there && to && !was) file_gits = false;  // nothing of git's, nor of the run's start
    const bool file_ours = same(file, was);
    if (!file_gits && !(same(staged, to) && file_ours)) continue;
    if (was || staged)
      out.to_ours.append(path).push_back('\0');
    else
      out.made.push_back(path);
  }
  return out;
}

// A git run of the recovery's, which runs by itself at an open: no program the repository
// names (the user's own drivers run), the index's lock taken as any write takes it.
bool recovery_git(git_repository* repo, const std::vector<std::string>& args, const std::string& input = {}) {
  auto command = read_command(place_of(repo));
  if (!command.ok()) return false;
  command->args(args);
  auto ran = run_git_command(*command, input.empty() ? std::nullopt : std::optional<std::string>(input));
  return ran.ok() && ran->success();
}

}  // namespace

bool undo_tree_merge(git_repository* repo, const TreeMergeRun& run) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || run.head.empty() || run.theirs.empty() || run.ours.empty() || ref_id_hex(repo, "HEAD") != run.head ||
      newest_listed_stash(repo) != run.stash || in_resumable_state(repo))
    return true;  // the write landed, or git's own state takes it up, or the user has gone on
  auto index = fresh_index(repo);
  if (!index.ok()) return false;
  if (git_index_has_conflicts(index->get())) return true;  // git's conflict, for the user to resolve
  git_oid ours_id;
  if (git_oid_fromstr(&ours_id, run.ours.c_str()) < 0) return true;
  const TreeHandle ours = tree_by_id(repo, ours_id);
  const TreeHandle from = commit_tree(repo, run.base);
  const TreeHandle to = commit_tree(repo, run.theirs);
  if (!ours || !to || (!run.base.empty() && !from)) return true;  // objects gone since: nothing to judge by
  git_index* raw_merged = nullptr;
  git_merge_options options = GIT_MERGE_OPTIONS_INIT;
  if (git_merge_trees(&raw_merged, repo, from.get(), ours.get(), to.get(), &options) < 0) {
    git_error_clear();
    return false;
  }
  const IndexHandle merged(raw_merged);
  std::set<std::string> conflicted;
  const Blobs merged_blobs = staged_blobs(merged.get(), &conflicted);
  const PutBack back =
      what_git_wrote(repo, workdir, blobs_of(ours.get()), staged_blobs(index->get()), merged_blobs, conflicted);
  if (!back.to_ours.empty() &&
      !recovery_git(repo, {"--literal-pathspecs", "restore", "--source=" + run.ours, "--staged", "--worktree",
                           "--quiet", "--pathspec-from-file=-", "--pathspec-file-nul"},
                    back.to_ours))
    return false;
  for (const std::string& path : back.made) remove_made(workdir, path);
  return true;
}

bool finish_hard_reset(git_repository* repo, const std::string& head, const std::string& target) {
  if (!git_repository_workdir(repo) || target.empty() || ref_id_hex(repo, "HEAD") != head) return true;
  return recovery_git(repo, {"reset", "-q", "--hard", target, "--"});
}

}  // namespace tarnwick::git
